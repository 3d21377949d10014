// The least possible receiver, for the benchmark to measure against: the
// same system calls as udprecv, with no C library at all.
// It is written for x86-64 and aarch64.
#include <elf.h>
#include <link.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/syscall.h>

namespace {

long sys(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
#if defined(__x86_64__)
	long r;
	register long r10 asm("r10") = d;
	register long r8 asm("r8") = e;
	register long r9 asm("r9") = f;
	asm volatile("syscall"
		     : "=a"(r)
		     : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
		     : "rcx", "r11", "memory");
	return r;
#elif defined(__aarch64__)
	register long x8 asm("x8") = nr;
	register long x0 asm("x0") = a;
	register long x1 asm("x1") = b;
	register long x2 asm("x2") = c;
	register long x3 asm("x3") = d;
	register long x4 asm("x4") = e;
	register long x5 asm("x5") = f;
	asm volatile("svc #0"
		     : "+r"(x0)
		     : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
		     : "memory");
	return x0;
#else
#error the floor receiver is written for x86-64 and aarch64 only
#endif
}

[[noreturn]] void quit(int status)
{
	sys(SYS_exit_group, status);
	__builtin_unreachable();
}

// The label and the limit are the tests' own (netns/CMakeLists.txt).
constexpr long labelSize = sizeof(UDPRECV_TEST_LABEL) - 1;
char buffer[UDPRECV_TEST_LIMIT + 1];
char line[labelSize + UDPRECV_TEST_LIMIT + 1] = UDPRECV_TEST_LABEL;

// What musl's static start-up does before main, each added alone to a
// copy of the hardened floor to measure its share of udprecv's gap: a
// page of .bss of its own touched (FLOOR_BSS), or only mapped, as
// udprecv's is before its bind (FLOOR_BSSMAP), the ELF header read
// (FLOOR_EHDR), the thread pointer and the TID address set (FLOOR_TLS,
// x86-64 only).
#if defined(FLOOR_BSS) || defined(FLOOR_BSSMAP)
[[gnu::used]] alignas(4096) volatile char page[4096];
#endif
#if defined(FLOOR_EHDR) || defined(FLOOR_RELRO)
// hidden: reached relative to the code, with no GOT entry to relocate
extern "C" [[gnu::visibility("hidden")]] const ElfW(Ehdr) __ehdr_start;
#endif
#ifdef FLOOR_TLS
long self[8];
int tid;
#endif

// The release build's start-up makes the RELRO range read-only
// (cmake/musl-relro.cc); the hardened floor does the same (FLOOR_RELRO),
// its range rounded down to the 4 KiB page at both ends (the floor reads
// no auxiliary vector for the page size), or it ends with 127.
#ifdef FLOOR_RELRO
void protectRelro()
{
	const ElfW(Ehdr) *h = &__ehdr_start;
	const auto *ph = (const ElfW(Phdr) *)((const char *)h + h->e_phoff);
	unsigned long base = (unsigned long)h, page = 4096;
	for (int i = 0; i < h->e_phnum; i++)
		if (ph[i].p_type == PT_LOAD && ph[i].p_offset == 0) {
			base -= ph[i].p_vaddr;
			break;
		}
	for (int i = 0; i < h->e_phnum; i++) {
		if (ph[i].p_type != PT_GNU_RELRO)
			continue;
		unsigned long start = (base + ph[i].p_vaddr) & ~(page - 1),
			      end = (base + ph[i].p_vaddr + ph[i].p_memsz) & ~(page - 1);
		if (start != end &&
		    sys(SYS_mprotect, (long)start, (long)(end - start), PROT_READ) != 0)
			quit(127);
	}
}
#endif

void startUp()
{
#ifdef FLOOR_BSS
	page[0] = 1;
#endif
#ifdef FLOOR_EHDR
	(void)*(const volatile char *)&__ehdr_start;
#endif
#ifdef FLOOR_TLS
#if defined(__x86_64__)
	self[0] = (long)self;
	sys(SYS_arch_prctl, 0x1002 /* ARCH_SET_FS */, (long)self);
#endif
	sys(SYS_set_tid_address, (long)&tid);
#endif
#ifdef FLOOR_RELRO // last, as musl's start-up comes to the initialisers last
	protectRelro();
#endif
}

} // namespace

// The kernel enters with the stack 16-byte aligned and no return address,
// which x86-64 code must be told.
#if defined(__x86_64__)
#define ENTRY gnu::force_align_arg_pointer, noreturn
#else
#define ENTRY noreturn
#endif
extern "C" [[ENTRY]] void _start()
{
	startUp();
	struct sockaddr_in a = {};
	unsigned len = sizeof(a);
	long sock = sys(SYS_socket, AF_INET, SOCK_DGRAM, 0);
	if (sock < 0)
		quit(1);
	a.sin_family = AF_INET;
	a.sin_port = htons(UDPRECV_TEST_PORT);
	if (sys(SYS_bind, sock, (long)&a, sizeof(a)) < 0)
		quit(1);
	long n = sys(SYS_recvfrom, sock, (long)buffer, UDPRECV_TEST_LIMIT, 0, (long)&a, (long)&len);
	if (n < 0)
		quit(1);
	long k = labelSize;
	for (long i = 0; i < n && buffer[i] != '\0'; i++)
		line[k++] = buffer[i];
	line[k++] = '\n';
	if (sys(SYS_write, 1, (long)line, k) != k)
		quit(1);
	sys(SYS_close, sock);
	quit(0);
}
