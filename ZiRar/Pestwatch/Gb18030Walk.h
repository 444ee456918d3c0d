#pragma once
// Follows the character structure of GB18030 bytes, so that letters can be
// compared without regard to case where they are characters of their own. A
// second or fourth byte of a multi-byte character may look like an ASCII
// letter or digit; folding it would turn one Chinese character into another.
// The walk resumes across pieces of one text: it is a small value to copy.
#include <cstdint>
#include <span>

namespace Pestwatch {

class Gb18030Walk {
public:
    enum class Expect : uint8_t {
        CharacterStart,
        SecondByte,  // after a lead byte 0x81..0xFE
        ThirdByte,   // after a lead byte and a digit 0x30..0x39
        FourthByte,
    };

    // Writes each byte of text to folded (same length), with ASCII capitals
    // lowered where they stand as characters, and marks in startsCharacter
    // (1 or 0) which bytes begin a character. Invalid sequences count byte by
    // byte, the way a lenient decoder would resynchronise.
    void fold(std::span<const uint8_t> text, uint8_t* folded, uint8_t* startsCharacter);
    // True between characters: the bytes so far end with a whole character.
    bool atCharacterStart() const { return m_expect == Expect::CharacterStart; }

private:
    // Consumes one byte; true when it begins a character.
    bool step(uint8_t byte);

    Expect m_expect = Expect::CharacterStart;
};

}  // namespace Pestwatch
