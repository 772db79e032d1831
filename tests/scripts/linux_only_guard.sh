#!/bin/sh
# Fails when a call, flag or header that only Linux (or glibc) has, or a read
# of /proc, appears outside the platform seam, src/fleet/platform/platform.cpp: macOS
# has none of them, and the seam gives each a POSIX path.
# Usage: linux_only_guard.sh SOURCE_DIR
set -eu
root="${1:?usage: linux_only_guard.sh SOURCE_DIR}"

seam=src/fleet/platform/platform.cpp
# Where the server, its stand-ins, their tests and the scripts live; bench/
# and fuzz/ measure and fuzz on Linux only and are not scanned.
scanned="src toolport standins scripts tests/unit tests/e2e Makefile"
# Test helpers that read /proc on Linux and have another way, or a skip with
# its reason, elsewhere.
proc_allowed="tests/unit/fleet/support.hpp tests/unit/fleet/process_test.cpp"

before='(^|[^A-Za-z0-9_])'
calls='(pipe2|accept4|dup3|syscall|pidfd_open|pidfd_send_signal|pidfd_getfd|close_range|memfd_create|epoll_[a-z_]+|inotify_[a-z_0-9]+|eventfd|signalfd|timerfd_[a-z_]+|prctl|sigabbrev_np|sigdescr_np|posix_spawn_file_actions_addclosefrom_np|get_nprocs|sched_getaffinity|malloc_trim|mallopt|getauxval)[[:space:]]*\('
flags='(O_PATH|O_TMPFILE|SOCK_CLOEXEC|SOCK_NONBLOCK|MSG_NOSIGNAL|SYS_[a-z_]+)([^A-Za-z0-9_]|$)'
headers='#[[:space:]]*include[[:space:]]*<(linux/|asm/|sys/(syscall|epoll|inotify|eventfd|signalfd|timerfd|prctl|sysinfo|sendfile)\.h|malloc\.h)'
without_proc="$before$calls|$before$flags|$headers"
with_proc="$without_proc|/proc/"

# Prints every offending line under the current folder.
scan() {
    for top in $scanned; do
        [ -e "$top" ] || continue
        find "$top" -maxdepth 0 -type f 2>/dev/null
        find "$top" -path '*/node_modules' -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \
            -o -name '*.sh' -o -name '*.mjs' -o -name '*.js' -o -name '*.plist' -o -name '*.service' \) -print
    done | sort -u | while IFS= read -r file; do
        [ "$file" = "$seam" ] && continue
        pattern="$with_proc"
        for allowed in $proc_allowed; do
            [ "$file" = "$allowed" ] && pattern="$without_proc"
        done
        grep -nE "$pattern" "$file" /dev/null || true
    done
}

# First, that the scan finds what it must and spares the seam.
sample="$(mktemp -d)"
trap 'rm -rf "$sample"' EXIT
mkdir -p "$sample/src/fleet/platform" "$sample/tests/unit/fleet" "$sample/scripts"
printf 'int a() { return pipe2(fds, O_CLOEXEC); }\n' >"$sample/src/fleet/platform/platform.cpp"
printf '#include <sys/epoll.h>\nint b = SOCK_CLOEXEC;\nint c = send(fd, p, n, MSG_NOSIGNAL);\n' >"$sample/src/b.cpp"
printf 'int e = my_pipe2_helper(); // pipe2 named in a comment, and O_PATHS\n' >"$sample/src/e.cpp"
printf 'read x </proc/self/stat\n' >"$sample/scripts/d.sh"
printf 'std::string s = "/proc/1/stat";\n' >"$sample/tests/unit/fleet/support.hpp"
found="$(cd "$sample" && scan | cut -d: -f1,2 | tr '\n' ' ')"
expected="scripts/d.sh:1 src/b.cpp:1 src/b.cpp:2 src/b.cpp:3 "
if [ "$found" != "$expected" ]; then
    echo "the guard's own check failed: found '$found', expected '$expected'" >&2
    exit 2
fi

offending="$(cd "$root" && scan)"
if [ -n "$offending" ]; then
    echo "Linux-only facilities outside $seam (give them a path there):" >&2
    printf '%s\n' "$offending" >&2
    exit 1
fi
echo "no Linux-only call, flag, header or /proc read outside $seam"
