# Start-up of MODEMCLK.COM, its interrupt entry and its 64-bit division.
#
# DOS loads a .COM image at offset 100h of one segment, right after the
# program segment prefix, with CS = DS = ES = SS. The compiled C++ is 16-bit
# code with 32-bit registers and offsets (g++ -m16): calls push 32-bit
# return addresses and addresses go through ESP and EBP, so the upper
# halves of ESP and EBP must be zero whenever C++ runs.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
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
