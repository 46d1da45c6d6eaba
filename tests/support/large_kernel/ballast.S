// What write_ballast wrote, placed right behind the demo kernel's own known words.
    .section .known_words.more, "a"
    .incbin "ballast.bin"
