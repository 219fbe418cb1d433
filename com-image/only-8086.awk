# Reads objdump's listing (-m i8086 --insn-width=16, raw bytes shown, one
# instruction a line) and names the first instruction an 8086 or 8088
# lacks or runs differently: "ADDRESS: BYTES: reason". Exits 1 if any.
# GCC has no option that keeps -m16 code to the 8086, and GAS accepts
# 386 instructions under .code16gcc, so this is what keeps the programs
# running on every PC.
BEGIN { FS = "\t" }
# A byte's value from its two hex digits. Spelt out: awks differ on
# "0x.." in input (mawk and busybox awk read it as hex, gawk as 0 unless
# run with --posix), and POSIX leaves it to them.
function hex(byte) {
  return (index("0123456789abcdef", substr(byte, 1, 1)) - 1) * 16 + index("0123456789abcdef", substr(byte, 2, 1)) - 1
}
function judge(bytes,    n, b, i, op, reg) {
  n = split(bytes, b, " ")
  i = 1
  # The 8086's own prefixes: segment overrides, lock, rep.
  while (i <= n && b[i] ~ /^(26|2e|36|3e|f0|f2|f3)$/) i++
  if (i > n) return ""
  op = b[i]
  reg = (i < n) ? int(hex(b[i + 1]) / 8) % 8 : -1
  if (op == "0f") return "two-byte opcode, 286 or later (on an 8086, pop cs)"
  if (op ~ /^6[4-7]$/) return "FS, GS, operand or address size prefix, 386 or later"
  if (op ~ /^6[0-9a-f]$/) return "186 or later (on an 8086, a conditional jump)"
  if (op == "c0" || op == "c1") return "shift by an immediate, 186 or later"
  if (op == "c8" || op == "c9") return "enter or leave, 186 or later"
  if ((op == "8c" || op == "8e") && (reg == 4 || reg == 5)) return "FS or GS, 386 or later"
  if ((op == "8e" && reg == 2) || op == "17")
    return "loads SS: some 8088s take an interrupt before the next instruction"
  if (op == "54") return "push sp: an 8086 pushes the new SP, later processors the old"
  if (op == "d6") return "salc: undocumented"
  if (op == "f1") return "int1: undocumented"
  if (op ~ /^d[89a-f]$/ || op == "9b") return "8087 instruction: most PCs have no 8087"
  return ""
}
NF >= 3 || (NF == 2 && $2 ~ /^[0-9a-f ]+$/) {
  why = judge($2)
  if (why != "") {
    gsub(/ +$/, "", $2)
    sub(/^ +/, "", $1)
    print $1 " " $2 ": " why
    exit 1
  }
}
