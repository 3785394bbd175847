# DOSCLOCK.COM: prints the DOS date and time as "YYYY-MM-DD HH:MM:SS.hh"
# and a CR LF on standard output, so that a test can read back in DOSBox
# the clock MODEMCLK set (the emulator's shell has no DATE or TIME).
#
# Built by dos/CMakeLists.txt as a flat image at 100h.
        .code16
        .text
        .globl  _start
_start:
        cld
        movw    $text, %di
        movb    $0x2A, %ah              # get date: CX year, DH month, DL day
        int     $0x21
        pushw   %dx
        movw    %cx, %ax
        movw    $1000, %bx              # four digits of the year
        call    digits4
        movb    $'-', %al
        stosb
        popw    %dx
        pushw   %dx
        movb    %dh, %al
        call    digits2
        movb    $'-', %al
        stosb
        popw    %dx
        movb    %dl, %al
        call    digits2
        movb    $' ', %al
        stosb
        movb    $0x2C, %ah              # get time: CH:CL hour:minute, DH:DL second:hundredths
        int     $0x21
        pushw   %dx
        movb    %ch, %al
        call    digits2
        movb    $':', %al
        stosb
        movb    %cl, %al
        call    digits2
        movb    $':', %al
        stosb
        popw    %dx
        pushw   %dx
        movb    %dh, %al
        call    digits2
        movb    $'.', %al
        stosb
        popw    %dx
        movb    %dl, %al
        call    digits2
        movw    $0x0A0D, %ax
        stosw
        movw    %di, %cx
        subw    $text, %cx
        movw    $text, %dx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

# AL (0-99) as two digits at ES:DI.
digits2:
        xorb    %ah, %ah
        movb    $10, %bl
        divb    %bl                     # AL tens, AH ones
        addw    $0x3030, %ax
        stosw
        ret

# AX (0-9999) as four digits at ES:DI; BX = 1000.
digits4:
        xorw    %dx, %dx
        divw    %bx                     # AX thousands, DX rest
        addb    $'0', %al
        stosb
        movw    %dx, %ax
        movb    $100, %bl
        divb    %bl                     # AL hundreds, AH the last two
        pushw   %ax
        addb    $'0', %al
        stosb
        popw    %ax
        movb    %ah, %al
        jmp     digits2

text:
        .skip   32

        .section .note.GNU-stack, "", @progbits
