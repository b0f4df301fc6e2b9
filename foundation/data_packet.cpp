/*
 * Turns a record section into its file text and back. buildImage lays each entry out as a 2-byte
 * name length, the name, a 0x01 marker, the low byte of the type code, a 4-byte block length and
 * then the values, and parseRecordSection walks the same layout into setRecordValue calls. With a
 * pass phrase, packDataRecord pads and bit-permutes the image, wraps it with its CRC-32 in "crc32"
 * and "data" entries, permutes that again and base64-encodes it; unpackDataRecord undoes these
 * steps in reverse and checks the CRC before the inner parse. The stream writer produces the
 * unenciphered form in chunks, in the order begin, appends, then seal or finish, and rewrites the
 * header last, once the block length is known.
 */
#include "foundation/data_packet.h"

#include <algorithm>
#include <array>
#include <random>

#include "platform/text.h"

namespace {

// The packet's "data" value is cut into pieces that each fit a 16-bit length.
constexpr size_t kDataPieceBytes = 65528;  // whole 8-byte blocks
// A character's index here is its 6-bit value; base64Values builds the reverse lookup from it.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Least significant byte first, and bits above the width are dropped: 0x0102 with width 2 gives
// the bytes 02 01.
void appendLittleEndian(std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// There is no bounds check: callers make sure that pos + width lies within bytes.
uint64_t readLittleEndian(std::string_view bytes, size_t pos, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
    return value;
}

// Only the low byte is compared, the same byte appendEntryImage stores, so a type code read back
// from a file is classified alike.
bool isTextType(uint32_t typeCode) {
    const uint32_t low = typeCode & 0xFF;
    return low == kRecordNarrowText || low == kRecordWideText;
}

// One entry record. With `strict`, a length that does not fit its field
// fails instead of being stored modulo 65536.
bool appendEntryImage(std::string& out, const std::string& name, const RecordEntry& entry, bool strict) {
    if (strict && name.size() > kMaxRecordTextBytes) return false;
    appendLittleEndian(out, name.size() & 0xFFFF, 2);
    out += name;
    out += '\x01';
    out += static_cast<char>(entry.typeCode & 0xFF);
    // Four zero bytes hold the block length's place until every value is appended; the loop after
    // the values patches them.
    const size_t lengthAt = out.size();
    appendLittleEndian(out, 0, 4);
    const bool text = isTextType(entry.typeCode);
    for (const std::string& value : entry.values) {
        // Fixed-size values go in raw, with no length prefix; parseValueBlock recovers them by the
        // piece size of the type code.
        if (!text) {
            out += value;
            continue;
        }
        if (strict && value.size() > kMaxRecordTextBytes) return false;
        // Without strict, the length wraps and only that many bytes are copied, so the record
        // still parses: a 65540-byte value is stored with length 4 and its first 4 bytes.
        const size_t length = value.size() & 0xFFFF;
        appendLittleEndian(out, length, 2);
        out.append(value, 0, length);
    }
    // Counts everything after the length field; only its low 32 bits are written.
    const uint64_t blockLength = out.size() - lengthAt - 4;
    for (int i = 0; i < 4; ++i) out[lengthAt + i] = static_cast<char>((blockLength >> (8 * i)) & 0xFF);
    return true;
}

// Stops at the first refused entry and leaves the records already appended in out.
bool buildImage(const RecordEntryMap& entries, std::string& out, bool strict) {
    for (const auto& [name, entry] : entries) {
        if (!appendEntryImage(out, name, entry, strict)) return false;
    }
    return true;
}

// Zero padding to the next multiple of 8; a whole image still gets 8 bytes.
std::string padToBlocks(std::string bytes) {
    // Appends 8 minus the remainder: 13 bytes grow to 16, and 16 bytes, with remainder 0, grow to
    // 24.
    bytes.append(8 - bytes.size() % 8, '\0');
    return bytes;
}

// Stores the values of one value block; codes outside 0..7 and the reserved 7 are skipped.
void parseValueBlock(RecordSectionHandle section, const std::string& name, int typeCode, std::string_view block) {
    // Codes 1 and 3 hold 2-byte values, 2 and 4 hold 4-byte values and 5 holds 8-byte values; 0
    // and 6 prefix each value with a 2-byte length.
    size_t piece = 0;
    switch (typeCode) {
        case 1: case 3: piece = 2; break;
        case 2: case 4: piece = 4; break;
        case 5: piece = 8; break;
        case 0: case 6: break;
        default: return;
    }
    uint32_t index = 0;
    size_t offset = 0;
    while (offset < block.size()) {
        std::string_view value;
        if (piece) {
            // When a block is not a whole number of pieces, the last value comes out shorter,
            // because substr stops at the block's end.
            value = block.substr(offset, piece);
            offset += piece;
        } else {
            if (offset + 2 > block.size()) return;  // a cut length field
            const size_t length = readLittleEndian(block, offset, 2);
            // A length that runs past the block's end gives a cut value and moves offset beyond
            // the end, which ends the loop.
            value = block.substr(offset + 2, length);
            offset += 2 + length;
        }
        // The index numbers values from 0 in block order, so several values under one name keep
        // their order.
        setRecordValue(section, name, std::string(value), static_cast<uint32_t>(typeCode), index++);
    }
}

// The 64 bit positions in the order the pass phrase shuffles them.
std::array<int, 64> shuffledPositions(std::string_view passPhrase) {
    // Only the first 16 characters count, and a shorter phrase is padded with spaces. Each
    // character is sign-extended, so bytes above 0x7F give large seed words. seed_seq and mt19937
    // are fully specified, so a phrase yields the same permutation on every run, and deciphering
    // relies on that.
    std::string key(passPhrase.substr(0, 16));
    key.resize(16, ' ');
    std::array<uint32_t, 16> words{};
    for (int i = 0; i < 16; ++i) words[i] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
    std::seed_seq seeds(words.begin(), words.end());
    std::mt19937 generator(seeds);
    std::array<int, 64> positions{};
    for (int i = 0; i < 64; ++i) positions[i] = i;
    // Each slot, from the end downward, is swapped with one drawn at or below it, so positions
    // stays a permutation of 0..63.
    for (uint32_t remaining = 64; remaining > 0; --remaining) {
        const uint64_t draw = generator();
        // Shifting the product right by 32 leaves the draw's top 6 bits, 0..63, and the modulo
        // folds that below remaining: a draw of 0x80000000 gives 32, which becomes 2 when
        // remaining is 10.
        const uint32_t j = static_cast<uint32_t>((draw * 64) >> 32) % remaining;
        std::swap(positions[j], positions[remaining - 1]);
    }
    return positions;
}

const std::array<uint32_t, 256>& crcTable() {
    // The table is built on first use; initializing a function-local static is thread-safe from
    // C++11 on.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

std::array<int, 256> base64Values() {
    std::array<int, 256> values{};
    // -1 marks characters outside the alphabet, which base64Decode rejects.
    values.fill(-1);
    for (size_t i = 0; i < kBase64Alphabet.size(); ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
    return values;
}

// Joins the values of the packet's "data" entry; false when there is none.
bool readPacketData(RecordSectionHandle packet, std::string& data) {
    // Pieces are joined in index order. A missing index fails, and a packet with no data entry
    // gives false through a count of 0.
    const size_t count = getRecordValueCount(packet, "data");
    for (size_t i = 0; i < count; ++i) {
        std::string piece;
        if (!getRecordValue(packet, "data", piece, kRecordNarrowText, static_cast<uint32_t>(i))) return false;
        data += piece;
    }
    return count > 0;
}

}  // namespace

std::string serializeRecordSection(RecordSectionHandle section) {
    std::string image;
    // Building without strict never refuses an entry, so its result is not checked.
    buildImage(copyRecordEntries(section), image, false);
    return image;
}

bool parseRecordSection(RecordSectionHandle section, std::string_view bytes) {
    const size_t n = bytes.size();
    size_t pos = 0;
    while (pos + 3 <= n) {
        const size_t nameLength = readLittleEndian(bytes, pos, 2);
        // substr cuts a name whose length runs past the end; the check below then stops the parse.
        const std::string name(bytes.substr(pos + 2, nameLength));
        const size_t p = pos + 2 + nameLength;
        // The zero padding after a well-formed image is 1 to 8 bytes, so at its start p + 7
        // exceeds n and the loop ends without adding a stray entry.
        if (p + 7 > n) break;  // marker, type code, block length and at least one byte
        // The byte is read as signed, so a type byte above 0x7F becomes negative and
        // parseValueBlock skips its block.
        const int typeCode = static_cast<signed char>(bytes[p + 1]);
        const size_t blockLength = readLittleEndian(bytes, p + 2, 4);
        // n - (p + 6) cannot go below zero after the check above, and a huge stored length cannot
        // overflow a subtraction: with n of 20 and p of 10 the room is 4, so a block length of 5
        // ends the parse.
        if (blockLength > n - (p + 6)) break;  // a block cut short ends the parse
        parseValueBlock(section, name, typeCode, bytes.substr(p + 6, blockLength));
        pos = p + 6 + blockLength;
    }
    // The result is always true; malformed input only ends the parse early.
    return true;
}

bool packDataRecord(RecordSectionHandle section, std::string_view passPhrase, std::string& text) {
    text.clear();
    std::string image;
    if (!buildImage(copyRecordEntries(section), image, true)) return false;
    // A section without entries packs to the empty text.
    if (image.empty()) return true;
    if (passPhrase.empty()) {
        text = base64Convert(image);
        return true;
    }
    // The image is padded first because permuteDataBlocks drops any bytes after the last whole
    // block.
    const std::string sealed = permuteDataBlocks(padToBlocks(std::move(image)), passPhrase, 0);
    // The packet section, written directly: "crc32" sorts before "data".
    RecordEntry crcEntry{kRecordInt32, {std::string(4, '\0')}};
    // The CRC covers the enciphered bytes, so unpackDataRecord can check it before deciphering.
    const uint32_t crc = computeCrc32(0, sealed);
    for (int i = 0; i < 4; ++i) crcEntry.values[0][i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    RecordEntry dataEntry{kRecordNarrowText, {}};
    // The sealed bytes are cut in order: 140000 bytes give pieces of 65528, 65528 and 8944.
    for (size_t at = 0; at < sealed.size(); at += kDataPieceBytes) dataEntry.values.push_back(sealed.substr(at, kDataPieceBytes));
    std::string outer;
    appendEntryImage(outer, "crc32", crcEntry, true);
    appendEntryImage(outer, "data", dataEntry, true);
    text = base64Convert(permuteDataBlocks(padToBlocks(std::move(outer)), passPhrase, 0));
    return true;
}

bool unpackDataRecord(RecordSectionHandle section, std::string_view text, std::string_view passPhrase) {
    if (!section || text.empty()) return false;
    std::string bytes;
    if (!base64Decode(text, bytes)) return false;
    // Without a pass phrase, the decoded bytes are the plain image.
    if (passPhrase.empty()) return parseRecordSection(section, bytes);
    DataRecord packetDocument;
    addRecordSection(packetDocument, "packet");
    RecordSectionHandle packet = getRecordSection(packetDocument, "packet");
    // The outer parse's result is not used; damage shows up as a missing crc32 or data entry, or
    // as a CRC mismatch below.
    parseRecordSection(packet, permuteDataBlocks(bytes, passPhrase, 1));
    int32_t storedCrc = 0;
    std::string data;
    if (!getRecordInt32(packet, "crc32", storedCrc) || !readPacketData(packet, data)) return false;
    // The CRC is taken over the joined data, still enciphered and padded, which is exactly what
    // packDataRecord summed.
    if (computeCrc32(0, data) != static_cast<uint32_t>(storedCrc)) return false;
    // Deciphering restores the padded image exactly, and its zero padding ends the parse.
    return parseRecordSection(section, permuteDataBlocks(data, passPhrase, 1));
}

bool saveDataRecordFile(DataRecord& document, const std::string& sectionName, const std::wstring& path,
                        std::string_view passPhrase) {
    std::string text;
    if (!packDataRecord(getRecordSection(document, sectionName), passPhrase, text)) return false;
    return writeFileAtomically(wideToUtf8(path), text);
}

namespace {

// 49152 is a multiple of 3, so each full chunk encodes to base64 with no '=' padding.
constexpr size_t kStreamChunkBytes = 3 * 16384;  // whole base64 groups

// The entry's header (name, marker, type, block length) takes 12 bytes for a
// four-letter name: whole base64 groups, so it can be rewritten in place.
std::string streamHeader(const RecordStreamWriter& writer) {
    // These are the same bytes appendEntryImage writes before the values, except that the block
    // length comes from the writer: 0 while the stream is open, and the final count once it is
    // sealed.
    std::string header;
    appendLittleEndian(header, writer.entryName.size(), 2);
    header += writer.entryName;
    header += '\x01';
    header += static_cast<char>(writer.typeCode & 0xFF);
    appendLittleEndian(header, writer.blockLength, 4);
    return header;
}

// Base64 characters of an entry header: whole groups of three bytes.
size_t headerCharacters(const std::string& entryName) { return (entryName.size() + 8 + 2) / 3 * 4; }

void flushRecordStream(RecordStreamWriter& writer, bool all) {
    // A partial flush encodes only whole groups of three and leaves up to two bytes pending, so
    // the next flush continues the base64 text without an '=' inside it.
    const size_t whole = all ? writer.pending.size() : writer.pending.size() / 3 * 3;
    const std::string text = base64Convert(std::string_view(writer.pending).substr(0, whole));
    if (!appendAtomicFile(writer.file, text)) writer.failed = true;
    // The header, name plus 8 bytes (16 characters for "data"), is rewritten at seal, so the
    // mark's CRC skips it. mark.length counts the characters written so far, so only the first
    // flush skips any: with a 16-character header and a first flush of 65536 characters, 16 are
    // skipped, and none in later flushes.
    const uint64_t header = headerCharacters(writer.entryName);
    const size_t skip = writer.mark.length < header ? std::min<uint64_t>(header - writer.mark.length, text.size()) : 0;
    // Passing the previous CRC as the seed continues a single CRC over all flushes.
    writer.mark.crc = computeCrc32(writer.mark.crc, std::string_view(text).substr(skip));
    writer.mark.length += text.size();
    writer.pending.erase(0, whole);
}

}  // namespace

RecordTextMark markRecordText(std::string_view text, const std::string& entryName) {
    // Uses the same skip as the writer's flushes, so a file written by a stream and the same file
    // read whole give equal marks.
    const size_t skip = std::min(headerCharacters(entryName), text.size());
    return RecordTextMark{text.size(), computeCrc32(0, text.substr(skip))};
}

bool beginRecordStream(RecordStreamWriter& writer, const std::wstring& path, const std::string& entryName,
                       uint32_t typeCode) {
    writer.entryName = entryName;
    writer.typeCode = typeCode;
    writer.pending.clear();
    writer.blockLength = 0;
    writer.anyValue = false;
    writer.mark = RecordTextMark{};
    // The header must be whole base64 groups so that its characters can be rewritten in place
    // without touching those of the values, and only text types are accepted; if either fails,
    // begin returns false.
    writer.failed = streamHeader(writer).size() % 3 != 0 || !isTextType(typeCode);
    return beginAtomicFile(writer.file, wideToUtf8(path)) && !writer.failed;
}

void appendRecordStreamText(RecordStreamWriter& writer, std::string_view value) {
    if (writer.failed) return;
    if (value.size() > kMaxRecordTextBytes) {
        writer.failed = true;
        return;
    }
    // The first value puts the header, with a block length of 0, at the front of pending.
    if (!writer.anyValue) writer.pending = streamHeader(writer);
    writer.anyValue = true;
    appendLittleEndian(writer.pending, value.size(), 2);
    writer.pending += value;
    writer.blockLength += 2 + value.size();
    // Flushing at the chunk size keeps pending, and with it memory, bounded however many values
    // arrive.
    if (writer.pending.size() >= kStreamChunkBytes) flushRecordStream(writer, false);
}

bool sealRecordStream(RecordStreamWriter& writer) {
    // A stream with no values writes nothing. A second call finds sealed set and only reports the
    // state.
    if (!writer.failed && !writer.sealed && writer.anyValue) {
        flushRecordStream(writer, true);
        // The block length is known only now.
        if (writer.blockLength > 0xFFFFFFFFu ||
            !writeAtomicFileAt(writer.file, 0, base64Convert(streamHeader(writer))))
            writer.failed = true;
    }
    writer.sealed = true;
    return !writer.failed;
}

bool finishRecordStream(RecordStreamWriter& writer) {
    // On failure the new file is abandoned instead of being put in place.
    if (!sealRecordStream(writer)) {
        abandonAtomicFile(writer.file);
        return false;
    }
    return finishAtomicFile(writer.file);
}

bool loadDataRecordFile(DataRecord& document, const std::string& sectionName, const std::wstring& path,
                        std::string_view passPhrase) {
    addRecordSection(document, sectionName);
    std::string text;
    if (!readWholeFile(wideToUtf8(path), text)) return false;
    return unpackDataRecord(getRecordSection(document, sectionName), text, passPhrase);
}

std::string permuteDataBlocks(std::string_view bytes, std::string_view passPhrase, int direction) {
    const std::array<int, 64> positions = shuffledPositions(passPhrase);
    // Where each input bit (0 = least significant of the block) goes.
    std::array<int, 64> target{};
    // Enciphering sends input bit positions[i] to 63 - i, and deciphering sends 63 - i back to
    // positions[i], so the two target maps are inverses.
    for (int i = 0; i < 64; ++i) {
        if (direction == 0) target[positions[i]] = 63 - i;
        else target[63 - i] = positions[i];
    }
    // Per input byte (0 = most significant) and value, the output bits it sets.
    std::array<std::array<uint64_t, 256>, 8> spread{};
    // Each entry is the entry for the value with its lowest set bit cleared, plus one bit: for v =
    // 6, whose bits are 1 and 2, spread[b][6] is spread[b][4] plus the target of bit 1. Each block
    // then costs eight lookups.
    for (int b = 0; b < 8; ++b) {
        for (unsigned v = 1; v < 256; ++v) {
            // v is never 0 here, so ctz is always defined.
            const int low = __builtin_ctz(v);
            // Byte b covers block bits 56 - 8b up to 63 - 8b, because byte 0 is the most
            // significant.
            spread[b][v] = spread[b][v & (v - 1)] | (uint64_t{1} << target[56 - 8 * b + low]);
        }
    }
    std::string out(bytes.size() / 8 * 8, '\0');
    for (size_t at = 0; at < out.size(); at += 8) {
        uint64_t result = 0;
        for (int b = 0; b < 8; ++b) result |= spread[b][static_cast<unsigned char>(bytes[at + b])];
        for (int b = 0; b < 8; ++b) out[at + b] = static_cast<char>((result >> (56 - 8 * b)) & 0xFF);
    }
    return out;
}

uint32_t computeCrc32(uint32_t seed, std::string_view bytes) {
    const auto& table = crcTable();
    // The seed is complemented on entry and the result on exit, so computeCrc32(computeCrc32(0,
    // a), b) equals computeCrc32(0, a + b).
    uint32_t crc = ~seed;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string base64Convert(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int k = 3; k >= 0; --k) text += kBase64Alphabet[(group >> (6 * k)) & 0x3F];
    }
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=": 4 bytes encode to 8 characters ending in "==".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        text += kBase64Alphabet[(group >> 18) & 0x3F];
        text += kBase64Alphabet[(group >> 12) & 0x3F];
        text += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

bool base64Decode(std::string_view text, std::string& bytes) {
    static const std::array<int, 256> values = base64Values();
    bytes.clear();
    bytes.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=' || c == '\0') break;
        const int value = values[static_cast<unsigned char>(c)];
        if (value < 0) {
            bytes.clear();
            return false;
        }
        // Each character adds 6 bits, and a byte is emitted once 8 are gathered; fewer than 8 left
        // at the end are dropped. Two characters carry 12 bits, which gives one byte and 4 dropped
        // bits. Only the low count + 6 bits are ever read, so bits shifted out the top do not
        // affect the output.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return true;
}
