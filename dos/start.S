# Start-up of MODEMCLK.COM, its interrupt entry and its 64-bit division.
#
# DOS loads a .COM image at offset 100h of one segment, right after the
# program segment prefix, with CS = DS = ES = SS. The compiled C++ is 16-bit
# code with 32-bit registers and offsets (g++ -m16): calls push 32-bit
# return addresses and addresses go through ESP and EBP, so the upper
# halves of ESP and EBP must be zero whenever C++ runs.

// The preprocessor defines i386 as 1; here it is the processor's name.
#undef i386

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
# ---- The processor ---------------------------------------------------------
#
# The program needs a 386 or later. Up to the end of this check only 8086
# instructions may run (.arch i8086: the assembler refuses any other), and
# so does the unpacker that came before (dos/unpack.S). The check reads
# FLAGS bits 12-15 (IOPL, NT and bit 15) back after writing them through
# POPF, as DOS programs have long told the processors apart:
#   8086, 8088, 80186, 80188 (and the V20/V30): the bits always read 1;
#   80286 in real mode: they always read 0;
#   386 and later: bits 12-14 keep what was written, bit 15 reads 0. Under
#   a V86 monitor (EMM386) IOPL keeps the monitor's value whatever is
#   written, but NT follows: some bit still reads 1 after setting them.
# Instruction by instruction:
        .arch   i8086
        pushf                   # 9C: FLAGS saved, put back once the check passes
        pushf                   # 9C: FLAGS again ...
        popw    %cx             # 59: ... into CX: the flags to start from
        movw    %cx, %ax        # 89 C8: AX = FLAGS
        andw    $0x0FFF, %ax    # 25 FF 0F: bits 12-15 cleared, IF, DF and the rest kept
        pushw   %ax             # 50
        popf                    # 9D: try to clear bits 12-15
        pushf                   # 9C
        popw    %ax             # 58: AX = FLAGS as the processor keeps them
        andw    $0xF000, %ax    # 25 00 F0: only bits 12-15
        cmpw    $0xF000, %ax    # 3D 00 F0: all four still 1 ...
        je      not_386         # 74: ... an 8086 or 80186 class processor
        movw    %cx, %ax        # 89 C8: AX = the flags to start from
        orw     $0xF000, %ax    # 0D 00 F0: bits 12-15 set
        pushw   %ax             # 50
        popf                    # 9D: try to set bits 12-15
        pushf                   # 9C
        popw    %ax             # 58
        testw   $0xF000, %ax    # A9 00 F0: one of them took ...
        jnz     is_386          # 75: ... a 386 or later; none: an 80286
not_386:
        popf                    # 9D: FLAGS as they were
        movb    $0x09, %ah      # B4 09: DOS, write the text at DS:DX up to the '$'
        movw    $not_386_text, %dx  # BA: DS is the program's segment (the unpacker leaves it)
        int     $0x21           # CD 21
        movw    $0x4CFF, %ax    # B8 FF 4C: DOS, end the program with status 255
        int     $0x21           # CD 21

        .section .rodata
not_386_text:
        .ascii  "MODEMCLK needs a 386 or later.\r\n$"

        .section .text.start, "ax"
        .arch   i386
is_386:
        popf                    # FLAGS as they were (IOPL and NT back)
        cli
        cld
        # Zero the uninitialised data, which holds our stacks too.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movl    $main_stack_top, %esp
        xorl    %ebp, %ebp
        sti
        calll   DosMain
        # DosMain ends the program through INT 21h function 4Ch; should it
        # ever come back, end with the fatal status.
        movw    $0x4CFF, %ax
        int     $0x21

# ---- Interrupt entry --------------------------------------------------------
#
# The handler runs with interrupts off and never turns them on, so one
# private stack and one saved stack pointer are enough. It may interrupt
# anything, DOS and the BIOS included: every register is kept, 32-bit ones
# and the segment registers the compiled code may load among them.

        .section .text
        .globl  dos_interrupt_entry
dos_interrupt_entry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ss, interrupted_ss
        movl    %esp, interrupted_esp
        movw    %ax, %ss
        movl    $interrupt_stack_top, %esp
        xorl    %ebp, %ebp
        cld
        calll   *dos_interrupt_handler
        movw    interrupted_ss, %ss
        movl    interrupted_esp, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        iret

# Ctrl-C and Ctrl-Break: DOS would end the program on the spot, with the
# serial interrupt still hooked to code about to be freed. The program ends
# by itself within its time limits, so the break is ignored. DOS puts the
# previous handler back from the program segment prefix at exit.
        .globl  dos_ignore_break
dos_ignore_break:
        iret

        .section .bss
        .balign 4
interrupted_esp:
        .skip   4
interrupted_ss:
        .skip   2
        .balign 16
        .skip   1024
interrupt_stack_top:
        .skip   8192
main_stack_top:

        .section .note.GNU-stack, "", @progbits
