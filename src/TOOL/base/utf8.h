// Our own UTF-8 decoders, and the encoding in which the remote-invocation protocol carries byte strings. Cards hold
// names in that encoding, so its bytes cannot change.
#pragma once

#include "TOOL/base/byte_writer.h"
#include "TOOL/base/bytes.h"

// The length of the first sequence, 1 to 6 bytes; 0 when it is invalid or cut off. Overlong forms and surrogates pass.
size_t utf8DecodeChar(ByteView bytes, uint32_t* codePoint = nullptr);

// The characters before the first invalid sequence.
size_t utf8CharCount(ByteView bytes);

// The code point of the character with this index; 0 when the end, a NUL or an invalid sequence comes first.
uint32_t utf8NthChar(ByteView bytes, size_t index);

// Counts lead bytes. False for a sequence of more than three bytes, and for one that is cut off.
[[nodiscard]] bool utf8SpanCharCount(ByteView bytes, size_t& count);

// Writes the low byte of each character, which undoes utf8EncodeText. False, with nothing written, where
// utf8SpanCharCount is, and when `out` is shorter than that count.
[[nodiscard]] bool utf8SpanToLatin1(ByteView bytes, MutableBytes out);

// ASCII stays as it is; a byte from 0x80 on becomes the three bytes of U+FF80 to U+FFFF.
size_t utf8EncodedLength(std::string_view text);
ByteWriter& utf8EncodeText(std::string_view text, ByteWriter& out);
