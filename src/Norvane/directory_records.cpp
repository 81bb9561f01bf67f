/*
 * Converts the file directory and the directory of directories between their stored bytes and
 * bounded lists, and finds entries in them by name. Both decoders share decodeList and differ in
 * the record reader they pass. Each encoder writes the fields in the order in which that reader
 * takes them, so the two must change together.
 */
#include "Norvane/directory_records.h"

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"
#include "TOOL/base/strings.h"

namespace {

// A name field holds up to eight characters and is padded with zeros; the name ends at the first zero.
bool readName(ByteReader& in, CardName& name) {
    ByteView field;
    // All eight bytes are consumed even for a short name, which keeps the next field at its
    // offset.
    if (!in.bytes(kMaxCardNameSize, field)) return false;
    name = cardName(textUpToNul(field));
    return true;
}

void writeName(ByteWriter& out, const CardName& name) {
    out.padded(asBytes(name.view()), kMaxCardNameSize);
}

bool readFileRecord(ByteReader& in, FileDirRecord& record) {
    uint8_t access = 0;
    if (!in.be16(record.id) || !in.be16(record.size) || !readName(in, record.name) || !readName(in, record.dir) ||
        !in.u8(access)) {
        return false;
    }
    // Any byte is accepted here, also one that the enum does not list; nrv_mdAccessFromFileRec
    // later turns such values into Unknown.
    record.access = static_cast<FileAccessKind>(access);
    return true;
}

bool readDirRecord(ByteReader& in, DirDirRecord& record) {
    uint8_t access = 0;
    if (!readName(in, record.name) || !in.u8(access)) return false;
    record.access = static_cast<DirAccessKind>(access);
    return true;
}

template <typename Record, size_t N>
bool decodeList(ByteView bytes, BoundedVector<Record, N>& list, bool (*readRecord)(ByteReader&, Record&)) {
    ByteReader in(bytes);
    uint8_t count = 0;
    if (!in.u8(count)) return false;
    BoundedVector<Record, N> decoded;
    for (size_t i = 0; i < count; ++i) {
        Record record;
        // A count beyond the list's capacity fails as well, as 17 directories would where 16 fit.
        if (!readRecord(in, record) || !decoded.push(record)) return false;
    }
    // Assigned only after the last record, so a failed decoding leaves the caller's list as it
    // was.
    list = decoded;
    return true;
}

bool fillRest(ByteWriter& out, MutableBytes room) {
    // Two directories take 1 + 2 * 9 = 19 bytes, so a room of 145 gets 126 zeros. The min keeps
    // the unsigned difference from wrapping below zero.
    out.fill(0, room.size() - std::min(room.size(), out.size()));
    return out.ok();
}

}  // namespace

bool decodeFileDir(ByteView bytes, FileDir& files) {
    return decodeList(bytes, files, readFileRecord);
}

bool decodeDirDir(ByteView bytes, DirDir& dirs) {
    return decodeList(bytes, dirs, readDirRecord);
}

bool encodeFileDir(const FileDir& files, MutableBytes out) {
    ByteWriter writer(out);
    // The count fits its one byte because a FileDir holds at most 255 records.
    writer.u8(lowByte(files.size()));
    for (const FileDirRecord& record : files) {
        writer.be16(record.id).be16(record.size);
        writeName(writer, record.name);
        writeName(writer, record.dir);
        writer.u8(static_cast<uint8_t>(record.access));
    }
    return fillRest(writer, out);
}

bool encodeDirDir(const DirDir& dirs, MutableBytes out) {
    ByteWriter writer(out);
    writer.u8(lowByte(dirs.size()));
    for (const DirDirRecord& record : dirs) {
        writeName(writer, record.name);
        writer.u8(static_cast<uint8_t>(record.access));
    }
    return fillRest(writer, out);
}

std::optional<size_t> nrv_findDirIndex(const DirDir& dirs, std::string_view dir) {
    // Cut like the stored names, or a longer name would never be equal to its entry.
    const CardName wanted = cardName(dir);
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (dirs[i].name == wanted) return i;
    }
    return std::nullopt;
}

// Directory and name must both match, since a name may occur in several directories. The result is
// a position in the list, not the file's id.
std::optional<size_t> nrv_findEF(const FileDir& files, std::string_view dir, std::string_view name) {
    const CardName wantedDir = cardName(dir);
    const CardName wantedName = cardName(name);
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].dir == wantedDir && files[i].name == wantedName) return i;
    }
    return std::nullopt;
}
