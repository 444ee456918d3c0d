/*
 * Walks GB18030 bytes with a state machine holding which byte of a character comes next, and folds
 * ASCII capitals only where a character begins; the state persists in the object, so calls on
 * successive pieces continue one walk.
 */
#include "Gb18030Walk.h"

namespace Pestwatch {

namespace {

bool isLead(uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }
bool isDigit(uint8_t byte) { return byte >= 0x30 && byte <= 0x39; }
bool isTwoByteTrail(uint8_t byte) { return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFE); }

}  // namespace

// A byte that fits the expected position continues the character and returns false; any other byte
// falls through and begins a new character.
bool Gb18030Walk::step(uint8_t byte)
{
    switch (m_expect) {
    case Expect::SecondByte:
        if (isTwoByteTrail(byte)) {
            m_expect = Expect::CharacterStart;
            return false;
        }
        if (isDigit(byte)) {
            m_expect = Expect::ThirdByte;
            return false;
        }
        break;  // a lone lead byte: this byte begins afresh
    case Expect::ThirdByte:
        if (isLead(byte)) {
            m_expect = Expect::FourthByte;
            return false;
        }
        break;
    case Expect::FourthByte:
        if (isDigit(byte)) {
            m_expect = Expect::CharacterStart;
            return false;
        }
        break;
    case Expect::CharacterStart:
        break;
    }
    m_expect = isLead(byte) ? Expect::SecondByte : Expect::CharacterStart;
    return true;
}

void Gb18030Walk::fold(std::span<const uint8_t> text, uint8_t* folded, uint8_t* startsCharacter)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t byte = text[i];
        const bool starts = step(byte);
        startsCharacter[i] = starts ? 1 : 0;
        const bool isCapital = byte >= 'A' && byte <= 'Z';
        // Example: in 0x81 0x41 the 0x41 is left as is because it is a second byte, while a lone
        // 0x41 becomes 0x61.
        folded[i] = starts && isCapital ? static_cast<uint8_t>(byte + ('a' - 'A')) : byte;
    }
}

}  // namespace Pestwatch
