# The user instructions that a receiver runs from its first one to its
# bind(2), by the function that holds each, on x86-64:
#   unshare -n gdb -q -batch -x bench/before-bind.py RECEIVER
# The count grows with the environment, which musl's start-up walks.
import gdb
from collections import Counter

gdb.execute("set pagination off")
gdb.execute("set startup-with-shell off")
gdb.execute("set suppress-cli-notifications on")
# gdb's own, which the receiver would not have had
gdb.execute("unset environment LINES")
gdb.execute("unset environment COLUMNS")
gdb.execute("starti", to_string=True)
count = Counter()
names = []
total = 0
while True:
    pc = int(gdb.parse_and_eval("$pc"))
    # syscall, with bind's number
    if gdb.selected_inferior().read_memory(pc, 2).tobytes() == b"\x0f\x05" and int(
        gdb.parse_and_eval("$rax")
    ) == 49:
        break
    where = gdb.execute("info symbol %d" % pc, to_string=True).split()
    name = where[0] if where and where[0] != "No" else "?"
    if name not in count:
        names.append(name)
    count[name] += 1
    total += 1
    gdb.execute("stepi", to_string=True)
for name in names:
    print("%6d %s" % (count[name], name))
print("%6d before the bind" % total)
gdb.execute("kill", to_string=True)
