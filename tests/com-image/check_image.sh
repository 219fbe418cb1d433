#!/usr/bin/env bash
# The build's check of the .COM code, on code made byte by byte: each
# instruction an 8086 lacks or runs differently is refused with its reason,
# the 8086's own instructions pass, and the guard must hold the keyboard off
# the one safe way. The same verdicts under each awk a system may have as
# its awk: mawk, GNU awk and busybox's.
set -u
source_dir=$1
objdump=$2
objcopy=$3
. "$(dirname "$0")/../harness.sh"
scratch_dir

# check BYTES...: runs the check on code of these bytes; sets said (its
# message, or "ok").
check() {
  printf "$(printf '\\x%s' "$@")" >"$work/code.bin"
  "$objcopy" -I binary -O elf32-i386 -B i386 --rename-section .data=.text,alloc,load,code,contents "$work/code.bin" "$work/code.elf"
  if said=$(bash "$source_dir/com-image/check-image" "$objdump" "$work/code.elf" 2>&1); then
    said=ok
  else
    said=${said#*code.elf: }
  fi
}

# bytes | what the check says: ok, or the reason it gives
one_instruction=$(cat <<'CASES'
07             | ok
31 c0          | ok
8e d8          | ok
19 c0          | ok
f7 d8          | ok
cd 21          | ok
d0 e0          | ok
f3 ac          | ok
0f a1          | not 8086 code: 0: 0f a1: two-byte opcode, 286 or later (on an 8086, pop cs)
0f 92 c0       | not 8086 code: 0: 0f 92 c0: two-byte opcode, 286 or later (on an 8086, pop cs)
26 0f a1       | not 8086 code: 0: 26 0f a1: two-byte opcode, 286 or later (on an 8086, pop cs)
f3 26 0f a1    | not 8086 code: 0: f3 26 0f a1: two-byte opcode, 286 or later (on an 8086, pop cs)
f0 0f a1       | not 8086 code: 0: f0 0f a1: two-byte opcode, 286 or later (on an 8086, pop cs)
f2 66 31 c0    | not 8086 code: 0: f2 66 31 c0: FS, GS, operand or address size prefix, 386 or later
f0 c1 e0 02    | not 8086 code: 0: f0 c1 e0 02: shift by an immediate, 186 or later
64 a0 17 00    | not 8086 code: 0: 64 a0 17 00: FS, GS, operand or address size prefix, 386 or later
65 a0 17 00    | not 8086 code: 0: 65 a0 17 00: FS, GS, operand or address size prefix, 386 or later
66 31 c0       | not 8086 code: 0: 66 31 c0: FS, GS, operand or address size prefix, 386 or later
67 8a 00       | not 8086 code: 0: 67 8a 00: FS, GS, operand or address size prefix, 386 or later
26 66 31 c0    | not 8086 code: 0: 26 66 31 c0: FS, GS, operand or address size prefix, 386 or later
60             | not 8086 code: 0: 60: 186 or later (on an 8086, a conditional jump)
61             | not 8086 code: 0: 61: 186 or later (on an 8086, a conditional jump)
6a 40          | not 8086 code: 0: 6a 40: 186 or later (on an 8086, a conditional jump)
68 40 00       | not 8086 code: 0: 68 40 00: 186 or later (on an 8086, a conditional jump)
6b c0 03       | not 8086 code: 0: 6b c0 03: 186 or later (on an 8086, a conditional jump)
6e             | not 8086 code: 0: 6e: 186 or later (on an 8086, a conditional jump)
c0 e0 02       | not 8086 code: 0: c0 e0 02: shift by an immediate, 186 or later
c1 e0 02       | not 8086 code: 0: c1 e0 02: shift by an immediate, 186 or later
c8 02 00 00    | not 8086 code: 0: c8 02 00 00: enter or leave, 186 or later
c9             | not 8086 code: 0: c9: enter or leave, 186 or later
8e e0          | not 8086 code: 0: 8e e0: FS or GS, 386 or later
8c e8          | not 8086 code: 0: 8c e8: FS or GS, 386 or later
8e d0          | not 8086 code: 0: 8e d0: loads SS: some 8088s take an interrupt before the next instruction
17             | not 8086 code: 0: 17: loads SS: some 8088s take an interrupt before the next instruction
54             | not 8086 code: 0: 54: push sp: an 8086 pushes the new SP, later processors the old
d6             | not 8086 code: 0: d6: salc: undocumented
f1             | not 8086 code: 0: f1: int1: undocumented
d9 c0          | not 8086 code: 0: d9 c0: 8087 instruction: most PCs have no 8087
df e0          | not 8086 code: 0: df e0: 8087 instruction: most PCs have no 8087
9b             | not 8086 code: 0: 9b: 8087 instruction: most PCs have no 8087
8c d0          | ok
8c c0          | ok
CASES
)

# The guard, ES's one load, and what ES pointing away from DS rules out.
# bytes | what the check says | the case
guard=$(cat <<'CASES'
07 9c fa 26 a0 17 04 26 a2 17 04 9d | ok                                                        | pop es, pushf, cli, read, write, popf
07 9c 26 a0 17 04 26 a2 17 04 9d    | the guard: no cli between pushf and popf                  | the cli removed
26 a0 17 04                      | ES: reaches memory through ES, but does not start with pop %es | no pop es
31 c0 07 26 a0 17 04             | ES: loads ES: only the startup may, from DOS's zero word     | pop es not first
07 8e c0 26 a0 17 04             | ES: loads ES: only the startup may, from DOS's zero word     | mov to ES
07 07                            | ES: loads ES: only the startup may, from DOS's zero word     | a second pop es
07 c4 07                         | ES: loads ES: only the startup may, from DOS's zero word     | les
07 9c fa 26 a2 17 04 9d fb       | the guard: sti: interrupts are put back by popf, never turned on | an sti after the popf
07 fa 26 a2 17 04                | the guard: cli outside pushf ... popf                        | a cli alone
07 9c fa 26 a2 17 04             | the guard: no popf after pushf                               | no popf
9c fa 50 9d                      | the guard: the stack is unbalanced at popf                   | a push left on the stack
9c fa 58 9d                      | the guard: pops the saved flags                              | the flags popped
9c fa cd 21 9d                   | the guard: touches the stack: int $0x21                   | a service called inside
9c fa 9c 9d 9d                   | the guard: pushf inside the guard                           | a nested pushf
9c fa e8 00 00 9d                | the guard: touches the stack: call 5                        | a call inside
9c fa c3 9d                      | the guard: touches the stack: ret                           | a ret inside
9c fa c2 02 00 9d                | the guard: touches the stack: ret $0x2                      | a ret that frees arguments
9c fa 9a 00 00 00 00 9d          | the guard: touches the stack: lcall $0x0,$0x0              | a far call inside
9c fa ff d0 9d                   | the guard: touches the stack: call *%ax                    | a call through a register
9c fa cb 9d                      | the guard: touches the stack: lret                         | a far ret inside
9c fa cf 9d                      | the guard: touches the stack: iret                         | an iret inside
9c fa c8 02 00 00 9d             | not 8086 code: 2: c8 02 00 00: enter or leave, 186 or later | an enter inside
9c fa c9 9d                      | not 8086 code: 2: c9: enter or leave, 186 or later          | a leave inside
aa                               | a string instruction: ES is not the program's segment        | stosb
f3 a4                            | a string instruction: ES is not the program's segment        | rep movsb
26 a6                            | a string instruction: ES is not the program's segment        | cmpsb with a prefix
f2 ae                            | a string instruction: ES is not the program's segment        | repne scasb
CASES
)

# run_cases NAME: both tables, under the awk first on the PATH.
run_cases() {
  local bytes reason what
  while IFS='|' read -r bytes reason; do
    bytes=$(echo $bytes) reason=$(echo $reason)
    check $bytes
    expect "$1: one instruction: $bytes" "$reason" "$said"
  done <<<"$one_instruction"
  while IFS='|' read -r bytes reason what; do
    bytes=$(echo $bytes) reason=$(echo $reason)
    check $bytes
    expect "$1: guard: $what" "$reason" "$said"
  done <<<"$guard"
}

gawk=$(command -v gawk || bash "$source_dir/tools/private-gawk" --unpacked) || gawk=
busybox=$(command -v busybox) && "$busybox" awk 'BEGIN {}' 2>/dev/null || busybox=
missing=()
for name in mawk gawk busybox; do
  case $name in
    mawk) command=$(command -v mawk) ;;
    gawk) command=$gawk ;;
    busybox) command=$busybox ;;
  esac
  if [ -z "$command" ]; then
    missing+=("$name")
    continue
  fi
  mkdir "$work/$name"
  ln -s "$command" "$work/$name/awk"
  PATH=$work/$name:$PATH run_cases "$name"
done
finish || exit 1
# Each awk untried leaves the check unproven where it is the system's.
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: no ${missing[*]} here (make deps unpacks GNU awk; busybox: Debian's busybox-static)"
  exit 77
fi
