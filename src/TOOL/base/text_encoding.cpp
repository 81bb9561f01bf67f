#include "TOOL/base/text_encoding.h"

#include "TOOL/base/win32.h"

namespace {

UINT codePageOf(TextEncoding encoding) {
    return encoding == TextEncoding::Utf8 ? CP_UTF8 : CP_ACP;
}

// `convert` answers the number of characters it needs when it is given no room.
template <typename Char, typename Convert>
VxResult measureAndConvert(Buffer& out, Convert convert) {
    const int length = convert(nullptr, 0);
    if (length <= 0) return VXR_BAD_DATA;
    Buffer text;
    VX_TRY(text.resize(static_cast<size_t>(length) * sizeof(Char)));
    if (convert(reinterpret_cast<Char*>(text.data()), length) != length) return VXR_BAD_DATA;
    out = std::move(text);
    return VXR_OK;
}

VxResult toUtf16(TextEncoding from, ByteView input, Buffer& out) {
    const std::string_view text = asText(input);
    return measureAndConvert<wchar_t>(out, [&](wchar_t* room, int size) {
        return MultiByteToWideChar(codePageOf(from), 0, text.data(), static_cast<int>(text.size()), room, size);
    });
}

VxResult fromUtf16(TextEncoding to, ByteView input, Buffer& out) {
    const auto* text = reinterpret_cast<const wchar_t*>(input.data());
    const auto length = static_cast<int>(input.size() / sizeof(wchar_t));
    return measureAndConvert<char>(out, [&](char* room, int size) {
        return WideCharToMultiByte(codePageOf(to), 0, text, length, room, size, nullptr, nullptr);
    });
}

}  // namespace

VxResult convertText(TextEncoding from, TextEncoding to, ByteView input, Buffer& out) {
    if (from == to) return VXR_NOT_SUPPORTED;
    if (input.size() > INT32_MAX / sizeof(wchar_t)) return VXR_BAD_ARGUMENT;
    if (input.empty()) return out.resize(0);
    if (from == TextEncoding::Utf16) return fromUtf16(to, input, out);
    if (to == TextEncoding::Utf16) return toUtf16(from, input, out);

    Buffer wide;
    VX_TRY(toUtf16(from, input, wide));
    return fromUtf16(to, wide, out);
}

OwnedWideString utf8DupWide(std::string_view text) {
    Buffer wide;
    if (convertText(TextEncoding::Utf8, TextEncoding::Utf16, asBytes(text), wide) != VXR_OK) return {};
    if (wide.resize(wide.size() + sizeof(wchar_t)) != VXR_OK) return {};
    OwnedWideString copy(static_cast<wchar_t*>(memAlloc(wide.size())));
    if (copy) std::memcpy(copy.get(), wide.data(), wide.size());
    return copy;
}
