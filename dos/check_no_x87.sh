#!/usr/bin/env bash
# check_no_x87.sh OBJDUMP ELF: fails when the linked DOS program holds an
# x87 instruction. MODEMCLK.COM must run on a 386 or 486SX without a maths
# coprocessor, where the first such instruction hangs the PC or traps; the
# compiler is told not to emit any (-msoft-float), and this keeps a stray
# one (a library routine, inline assembly, a changed option) from getting in.
# The code is 16-bit: it is disassembled as such, and every instruction
# whose mnemonic is an x87 one (f..., and wait, which waits for the
# coprocessor) is an error.
set -euo pipefail
objdump=$1 elf=$2
listing=$("$objdump" -d -m i8086 --no-show-raw-insn "$elf")
# An instruction line is "  address:<tab>mnemonic operands"; prefixes
# (addr32, data16, lock, rep, a segment) come before the mnemonic.
x87=$(awk -F'\t' '
  NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ {
    n = split($2, word, " ")
    for (i = 1; i <= n; ++i) {
      if (word[i] ~ /^(addr|data)(16|32)$|^(lock|rep|repz|repnz|repe|repne|cs|ds|es|ss|fs|gs)$/) continue
      if (word[i] ~ /^(f[a-z0-9]+|wait)$/) print
      break
    }
  }' <<<"$listing")
if [ -n "$x87" ]; then
  echo "check_no_x87: $elf holds x87 instructions; MODEMCLK.COM must run without a coprocessor:" >&2
  printf '%s\n' "$x87" | head -20 >&2
  exit 1
fi
# A listing with no instructions at all would pass for the wrong reason.
if ! grep -q $'\tcalll' <<<"$listing"; then
  echo "check_no_x87: no code found in the disassembly of $elf" >&2
  exit 1
fi
