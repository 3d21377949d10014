// The release build's start-up step that musl's own leaves out: musl's
// static start file relocates the image and never makes its RELRO range
// read-only, as glibc's static start-up and every dynamic loader do. The
// specs (cmake/musl-g++.specs.in) link this file after the C library's
// start files; cmake/musl.cmake compiles it.
//
// It runs as the first entry of .init_array: musl calls the entries
// after it has relocated the image and set up the C library (its
// auxiliary vector, thread pointer and stack guard), before the
// program's other initialisers and main. musl runs no .preinit_array in
// a static program, and .init holds nothing but crti.o's frame.
#include <elf.h>
#include <errno.h>
#include <link.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

// The image's own ELF header, which the linker places at the start of
// its first segment: its program headers follow from it.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace {

void say(const char *s) {
	size_t n = strlen(s);
	while (n > 0) {
		ssize_t w = write(2, s, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return;
		s += w;
		n -= static_cast<size_t>(w);
	}
}

void protect_relro() {
	const auto *ehdr = &__ehdr_start;
	const auto *phdr = reinterpret_cast<const ElfW(Phdr) *>(reinterpret_cast<const char *>(ehdr) + ehdr->e_phoff);
	// The load address: where the segment that holds the header sits, less
	// the address that it was linked at (0 for a PIE, and none for a
	// plain static program).
	uintptr_t base = reinterpret_cast<uintptr_t>(ehdr);
	for (int i = 0; i < ehdr->e_phnum; i++)
		if (phdr[i].p_type == PT_LOAD && phdr[i].p_offset == 0) {
			base -= phdr[i].p_vaddr;
			break;
		}
	uintptr_t page = getauxval(AT_PAGESZ);
	if (page == 0)
		page = 4096;
	for (int i = 0; i < ehdr->e_phnum; i++) {
		if (phdr[i].p_type != PT_GNU_RELRO)
			continue;
		// Rounded as glibc rounds: both ends down to the page, so that
		// the page that the range shares with .data stays writable.
		uintptr_t start = (base + phdr[i].p_vaddr) & ~(page - 1);
		uintptr_t end = (base + phdr[i].p_vaddr + phdr[i].p_memsz) & ~(page - 1);
		if (start != end && mprotect(reinterpret_cast<void *>(start), end - start, PROT_READ) != 0) {
			const char *why = strerror(errno);
			// musl leaves the name unset where argv is empty
			say(program_invocation_name ? program_invocation_name : "udprecv");
			say(": cannot apply additional memory protection after relocation: ");
			say(why);
			say("\n");
			_exit(127);
		}
	}
}

// The lowest priority that a section name can give: the linker puts it
// before every other entry of .init_array.
[[gnu::used, gnu::section(".init_array.00000")]] void (*const first)() = protect_relro;

}  // namespace
