// PLY reader. The header is read line by line into a list of elements and
// their properties; the body is then read element by element, each value
// through its declared type. Before an element's instances are read, their
// count is checked against the bytes that are left (each instance takes at
// least its fixed part in binary, at least two bytes per value in text), so a
// header that claims billions of vertices costs no allocation and a cut-off
// body is refused rather than read from memory that is not the file's.
#include "scene/ply_reader.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "scene/mesh_scan.h"

namespace meshtrace {

namespace {

// The value types a property can have. The header's two spellings of each, such as "uchar" and
// "uint8", end up as the same enumerator.
enum class Type : uint8_t { I8, U8, I16, U16, I32, U32, F32, F64 };

// Matches the whole word, case included. An unknown word gives false and leaves type as it was.
bool typeOf(std::string_view word, Type& type) {
    static constexpr struct {
        const char* name;
        Type type;
    } NAMES[] = {{"char", Type::I8},    {"int8", Type::I8},     {"uchar", Type::U8},   {"uint8", Type::U8},
                 {"short", Type::I16},  {"int16", Type::I16},   {"ushort", Type::U16}, {"uint16", Type::U16},
                 {"int", Type::I32},    {"int32", Type::I32},   {"uint", Type::U32},   {"uint32", Type::U32},
                 {"float", Type::F32},  {"float32", Type::F32}, {"double", Type::F64}, {"float64", Type::F64}};
    for (const auto& n : NAMES)
        if (word == n.name) {
            type = n.type;
            return true;
        }
    return false;
}

// Bytes one value takes in a binary body. Record offsets, the cursor's steps and the size check
// before each element rest on it; text bodies do not use it.
size_t sizeOf(Type t) {
    switch (t) {
    case Type::I8:
    case Type::U8: return 1;
    case Type::I16:
    case Type::U16: return 2;
    case Type::I32:
    case Type::U32:
    case Type::F32: return 4;
    case Type::F64: return 8;
    }
    return 0;
}

bool isInteger(Type t) { return t != Type::F32 && t != Type::F64; }

// One property line of the header. countType has a meaning only when list is true.
struct Property {
    std::string name;
    Type type;           // the value's, or a list's items'
    bool list = false;
    Type countType = Type::U8;
};

// One element line with the property lines that follow it. The order of properties is the order of
// the values in each record, and VertexLayout and the face list refer to them by their index here.
struct Element {
    std::string name;
    uint64_t count;
    std::vector<Property> properties;
};

enum class Format { ASCII, LITTLE, BIG };

// Splits the header into words; false at its end.
class HeaderLines {
public:
    HeaderLines(const char* p, const char* e) : p_(p), e_(e) {}
    // The next line's words, without its line break; false when the bytes end
    // before a line feed.
    bool next(std::vector<std::string_view>& words) {
        // The words are views into the file's bytes, not copies, so they are valid only as long as
        // those bytes are. Each call starts by emptying the list.
        words.clear();
        const char* lf = static_cast<const char*>(std::memchr(p_, '\n', static_cast<size_t>(e_ - p_)));
        if (!lf) return false;
        const char* q = p_;
        while (q < lf) {
            while (q < lf && meshscan::isBlank(*q)) ++q;
            const char* w = q;
            while (q < lf && !meshscan::isBlank(*q)) ++q;
            if (q > w) words.emplace_back(w, static_cast<size_t>(q - w));
        }
        // After the end_header line this is the first byte of the body, which position() hands to
        // Body.
        p_ = lf + 1;
        return true;
    }
    const char* position() const { return p_; }

private:
    const char* p_;
    const char* e_;
};

bool parseCount(std::string_view word, uint64_t& count) {
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum cannot
    // wrap. Leading zeros count towards the 19.
    if (word.empty() || word.size() > 19) return false;
    count = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        count = count * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Values of the body, one at a time, in the file's format.
class Body {
public:
    Body(const char* p, const char* e, Format f) : p_(p), e_(e), format_(f) {}

    size_t left() const { return static_cast<size_t>(e_ - p_); }
    const char* cursor() const { return p_; }
    // Moves on without a check; the caller must know that n bytes are left.
    void skip(size_t n) { p_ += n; }

    // One value of type `t` as a double (every PLY type fits exactly); false
    // when the bytes end or the text is not a number.
    bool value(Type t, double& out) {
        if (format_ == Format::ASCII) return text(t, out);
        const size_t n = sizeOf(t);
        if (left() < n) return false;
        unsigned char b[8];
        std::memcpy(b, p_, n);
        p_ += n;
        // Big-endian bytes are reversed first, so the switch below handles one order only. The
        // bytes 00 00 01 02 become 02 01 00 00, which load32 assembles to 258. Values are built by
        // shifts, so the result does not depend on the byte order of the machine.
        if (format_ == Format::BIG)
            for (size_t i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
        switch (t) {
        case Type::I8: out = static_cast<int8_t>(b[0]); break;
        case Type::U8: out = b[0]; break;
        // The bits are assembled unsigned and then reinterpreted: FE FF gives 0xFFFE, which is -2.
        case Type::I16: out = std::bit_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8)); break;
        case Type::U16: out = static_cast<uint16_t>(b[0] | b[1] << 8); break;
        case Type::I32: out = std::bit_cast<int32_t>(load32(b)); break;
        case Type::U32: out = load32(b); break;
        case Type::F32: out = std::bit_cast<float>(load32(b)); break;
        case Type::F64: {
            uint64_t v = 0;
            // Starts at the highest byte, so that b[0] ends up in the lowest eight bits.
            for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
            out = std::bit_cast<double>(v);
            break;
        }
        }
        return true;
    }

    // A float value: text is read as the `.m` reader reads its numbers
    // (correctly rounded to float), binary as stored.
    bool floatValue(Type t, float& out) {
        // Text of a float or double property is scanned straight to float, which avoids rounding
        // twice. Integer properties, and all binary ones, go through value() and are converted
        // afterwards.
        if (format_ == Format::ASCII && !isInteger(t)) {
            const char* q = meshscan::scanFloat(p_, e_, out);
            // The number must end at a blank or at the end of the bytes. Otherwise the cursor
            // stays where it was and the value is refused, as with "1.5abc".
            if (!q || (q < e_ && !meshscan::isBlank(*q))) return false;
            p_ = q;
            return true;
        }
        double d;
        if (!value(t, d)) return false;
        out = static_cast<float>(d);
        return true;
    }

private:
    static uint32_t load32(const unsigned char* b) {
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    }

    // Reads one word and moves the cursor only on success. An integer type accepts a sign and
    // digits alone, so "3.0" is refused there.
    bool text(Type t, double& out) {
        if (isInteger(t)) {
            int64_t v = 0;
            const char* q = meshscan::skipBlanks(p_, e_);
            bool negative = false;
            if (q < e_ && (*q == '-' || *q == '+')) negative = *q++ == '-';
            // No more than 12 digits are taken. A 13th is then found where a blank should be and
            // refuses the value, so v stays below 10^12 and cannot overflow.
            const char* digits = q;
            while (q < e_ && *q >= '0' && *q <= '9' && q - digits < 12) v = v * 10 + (*q++ - '0');
            if (q == digits || (q < e_ && !meshscan::isBlank(*q))) return false;
            out = static_cast<double>(negative ? -v : v);
            p_ = q;
            return true;
        }
        // Reached for the items of lists with a float type, since floatValue scans the text of
        // single float properties itself.
        float f;
        const char* q = meshscan::scanFloat(p_, e_, f);
        if (!q || (q < e_ && !meshscan::isBlank(*q))) return false;
        out = f;
        p_ = q;
        return true;
    }

    const char* p_;
    const char* e_;
    Format format_;
};

// Where the properties that matter sit in the vertex element, -1 if absent.
struct VertexLayout {
    // Indices into Element::properties, not byte offsets; readVertices turns them into offsets.
    int xyz[3] = {-1, -1, -1};
    int normal[3] = {-1, -1, -1};
};

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// True when every property of the vertex element has a fixed size and the
// coordinates (and normals, when read) are floats.
bool fixedFloatVertex(const Element& e, const VertexLayout& layout, bool normals) {
    for (const Property& p : e.properties)
        if (p.list) return false;
    for (int a = 0; a < 3; ++a) {
        if (e.properties[static_cast<size_t>(layout.xyz[a])].type != Type::F32) return false;
        if (normals && e.properties[static_cast<size_t>(layout.normal[a])].type != Type::F32) return false;
    }
    return true;
}

// The vertex element at fixed offsets; the caller has checked that the
// records fit in the bytes left.
void readVertices(Body& body, const Element& e, const VertexLayout& layout, bool normals, PlyMesh& mesh) {
    // Sums the sizes to find where each property starts. Float x, y, z followed by three uchar
    // colours start at 0, 4, 8, 12, 13 and 14, with a stride of 15.
    size_t stride = 0, offset[3], normalOffset[3] = {0, 0, 0};
    std::vector<size_t> at;
    for (const Property& p : e.properties) {
        at.push_back(stride);
        stride += sizeOf(p.type);
    }
    for (int a = 0; a < 3; ++a) {
        offset[a] = at[static_cast<size_t>(layout.xyz[a])];
        if (normals) normalOffset[a] = at[static_cast<size_t>(layout.normal[a])];
    }
    const char* p = body.cursor();
    for (size_t r = 0; r < static_cast<size_t>(e.count); ++r, p += stride) {
        float c[3], n[3];
        // The values are copied with memcpy because a stride such as 15 leaves them unaligned. The
        // bytes are taken as they stand, which relies on a little-endian machine like the file.
        for (int a = 0; a < 3; ++a) std::memcpy(&c[a], p + offset[a], 4);
        float* to = &mesh.positions[3 * r];
        if (finite3(c)) {
            std::memcpy(to, c, sizeof c);
        } else {
            // The record keeps its place at the origin, since faces refer to vertices by their
            // position in the element.
            ++mesh.verticesNotFinite;
            to[0] = to[1] = to[2] = 0.0f;
        }
        if (!normals) continue;
        for (int a = 0; a < 3; ++a) std::memcpy(&n[a], p + normalOffset[a], 4);
        if (finite3(n) && (n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f)) {
            std::memcpy(&mesh.normals[3 * r], n, sizeof n);
            mesh.hasNormal[r] = 1;
        } else {
            ++mesh.normalsUnusable;
        }
    }
    // The loop worked on its own pointer, so the body's cursor is moved past the whole element
    // here. Without this the next element would be read from the vertex data.
    body.skip(stride * static_cast<size_t>(e.count));
}

// Faces of one list, a byte count and 32-bit indices (signed or not: a
// negative index read as unsigned is beyond every vertex either way).
bool readFaces(Body& body, const Element& e, uint64_t vertexCount, PlyMesh& mesh, std::string& reason) {
    const char* p = body.cursor();
    const char* end = p + body.left();
    for (uint64_t r = 0; r < e.count; ++r) {
        if (p == end) {
            reason = "the file ends inside face record " + std::to_string(r + 1) + " of " + std::to_string(e.count);
            return false;
        }
        // The cast through unsigned char keeps counts from 128 to 255 from turning negative where
        // char is signed.
        const unsigned n = static_cast<unsigned char>(*p++);
        if (static_cast<size_t>(end - p) < 4 * static_cast<size_t>(n)) {
            reason = "the file ends inside face record " + std::to_string(r + 1) + " of " + std::to_string(e.count);
            return false;
        }
        // Too few corners for a triangle. The indices still have to be stepped over to reach the
        // next record's count.
        if (n < 3) {
            ++mesh.linesAndPoints;
            p += 4 * n;
            continue;
        }
        uint32_t first, previous, current;
        std::memcpy(&first, p, 4);
        std::memcpy(&previous, p + 4, 4);
        // All corners are tested before the first triangle is written, so a bad last corner cannot
        // leave part of a polygon in the mesh.
        bool inside = first < vertexCount && previous < vertexCount;
        for (unsigned k = 2; k < n; ++k) {
            std::memcpy(&current, p + 4 * k, 4);
            inside = inside && current < vertexCount;
        }
        if (!inside) {
            ++mesh.facesDropped;
        } else {
            // The second pass builds the fan around the first corner: 0, 1, 2, 3 gives (0, 1, 2)
            // and (0, 2, 3).
            for (unsigned k = 2; k < n; ++k) {
                std::memcpy(&current, p + 4 * k, 4);
                mesh.indices.insert(mesh.indices.end(), {first, previous, current});
                previous = current;
            }
        }
        p += 4 * n;
    }
    body.skip(static_cast<size_t>(p - body.cursor()));
    return true;
}

} // namespace

// Works in three stages: the header becomes a list of elements, the vertex element and its layout
// are looked up, and the body is read element by element in header order. Every element is
// consumed, even one whose values are not kept, because the next one starts where it ends. On a
// refusal reason says why and out is left as it was.
bool parsePly(const char* data, size_t size, PlyMesh& out, std::string& reason) {
    const char* end = data + size;
    HeaderLines header(data, end);
    std::vector<std::string_view> words;
    if (!header.next(words) || words.size() != 1 || words[0] != "ply") {
        reason = "not a PLY file (it does not start with a \"ply\" line)";
        return false;
    }
    Format format = Format::ASCII;
    bool formatSeen = false, ended = false;
    std::vector<Element> elements;
    // The "ply" line has already been read, so the count starts at 1. Comment and blank lines are
    // counted as well, which keeps the numbers in the messages true to the file.
    uint64_t line = 1;
    while (header.next(words)) {
        ++line;
        if (words.empty() || words[0] == "comment" || words[0] == "obj_info") continue;
        const std::string at = " (header line " + std::to_string(line) + ")";
        if (words[0] == "end_header") {
            ended = true;
            break;
        }
        if (words[0] == "format") {
            if (words.size() < 2) {
                reason = "a format line without a format" + at;
                return false;
            }
            if (words[1] == "ascii")
                format = Format::ASCII;
            else if (words[1] == "binary_little_endian")
                format = Format::LITTLE;
            else if (words[1] == "binary_big_endian")
                format = Format::BIG;
            else {
                reason = "unknown format \"" + std::string(words[1]) + "\"" + at;
                return false;
            }
            formatSeen = true;
        } else if (words[0] == "element") {
            uint64_t count;
            if (words.size() != 3 || !parseCount(words[2], count)) {
                reason = "an element line without a name and a count" + at;
                return false;
            }
            elements.push_back({std::string(words[1]), count, {}});
        } else if (words[0] == "property") {
            // A property belongs to the element line most recently read, so one must exist
            // already.
            if (elements.empty()) {
                reason = "a property before any element" + at;
                return false;
            }
            Property p;
            const bool list = words.size() == 5 && words[1] == "list";
            if (list) {
                p.list = true;
                // The count of a list must be an integer type, while its items may have any known
                // type.
                if (!typeOf(words[2], p.countType) || !isInteger(p.countType) || !typeOf(words[3], p.type)) {
                    reason = "a list property of unknown types" + at;
                    return false;
                }
                p.name = words[4];
            } else if (words.size() == 3 && typeOf(words[1], p.type)) {
                p.name = words[2];
            } else {
                reason = "a property that is not \"property TYPE NAME\" or \"property list TYPE TYPE NAME\"" + at;
                return false;
            }
            elements.back().properties.push_back(p);
        } else {
            reason = "an unknown header line \"" + std::string(words[0]) + "\"" + at;
            return false;
        }
    }
    // Also reached when end_header is the last line and lacks its line feed, because HeaderLines
    // returns only complete lines.
    if (!ended) {
        reason = "the header has no end_header line";
        return false;
    }
    if (!formatSeen) {
        reason = "the header has no format line";
        return false;
    }

    // The vertex element and the face list.
    const Element* vertexElement = nullptr;
    VertexLayout layout;
    for (const Element& e : elements) {
        // Only the first element named "vertex" supplies the mesh's vertices. A later one is read
        // and its values dropped. The pointer stays valid because elements no longer grows from
        // here on.
        if (e.name != "vertex" || vertexElement) continue;
        vertexElement = &e;
        static constexpr const char* XYZ[3] = {"x", "y", "z"};
        static constexpr const char* NXYZ[3] = {"nx", "ny", "nz"};
        for (int k = 0; k < static_cast<int>(e.properties.size()); ++k)
            for (int a = 0; a < 3; ++a) {
                // A list named like a coordinate is ignored. When a name appears twice, the later
                // property is used.
                if (e.properties[static_cast<size_t>(k)].list) continue;
                if (e.properties[static_cast<size_t>(k)].name == XYZ[a]) layout.xyz[a] = k;
                if (e.properties[static_cast<size_t>(k)].name == NXYZ[a]) layout.normal[a] = k;
            }
    }
    // Taken from the header rather than from what has been read, so faces can be checked even if
    // their element comes before the vertices. Without a vertex element the count is 0 and no
    // index is in range.
    const uint64_t vertexCount = vertexElement ? vertexElement->count : 0;
    if (vertexElement && (layout.xyz[0] < 0 || layout.xyz[1] < 0 || layout.xyz[2] < 0)) {
        reason = "the vertex element has no x, y and z properties";
        return false;
    }
    if (vertexCount > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        reason = "too many vertices";
        return false;
    }
    // Normals are used only when all three components are declared; with fewer, every hasNormal
    // stays 0.
    const bool normals = layout.normal[0] >= 0 && layout.normal[1] >= 0 && layout.normal[2] >= 0;

    Body body(header.position(), end, format);
    PlyMesh mesh;
    for (const Element& e : elements) {
        // Each instance takes at least its fixed-size values (and list counts) in
        // binary, and at least two bytes per value ("0 ") in text.
        uint64_t least = 0;
        for (const Property& p : e.properties)
            least += format == Format::ASCII ? 1 : sizeOf(p.list ? p.countType : p.type);
        // In text the last value needs no blank after it, hence the added 1: the 5 bytes of "0 0
        // 0" have room for 3 values.
        const uint64_t room = format == Format::ASCII ? (body.left() + 1) / 2 : body.left();
        // Dividing the room avoids the product of count and least, which could overflow. With 3
        // values per record and room for 10, at most 3 records are accepted. An element without
        // properties has least 0 and is exempt, which also prevents a division by zero.
        if (least > 0 && e.count > room / least) {
            reason = "the file ends before the " + std::to_string(e.count) + " " + e.name + " records its header announces";
            return false;
        }
        const bool isVertex = &e == vertexElement;
        const bool isFace = e.name == "face";
        // Index of the list that holds the corners, or -1. If several lists carry one of the two
        // names, the last is taken.
        int faceList = -1;
        if (isFace)
            for (int k = 0; k < static_cast<int>(e.properties.size()); ++k)
                if (e.properties[static_cast<size_t>(k)].list &&
                    (e.properties[static_cast<size_t>(k)].name == "vertex_indices" ||
                     e.properties[static_cast<size_t>(k)].name == "vertex_index"))
                    faceList = k;
        if (isVertex) {
            // Sized only after the count has passed the check against the bytes left. The zeros in
            // normals and hasNormal stand for "no normal" until a usable one is stored.
            mesh.positions.resize(3 * static_cast<size_t>(e.count));
            mesh.normals.assign(3 * static_cast<size_t>(e.count), 0.0f);
            mesh.hasNormal.assign(static_cast<size_t>(e.count), 0);
        }
        // Room for one triangle per face, exact for a triangle mesh and a starting size for larger
        // polygons.
        if (faceList >= 0) mesh.indices.reserve(3 * static_cast<size_t>(e.count));
        // Fast paths for the layouts writers use, little-endian binary: vertices
        // of fixed-size properties with float coordinates (and normals), read at
        // their offsets; faces of one list of a byte count and 32-bit indices.
        // They give what the record-by-record loop below gives.
        if (format == Format::LITTLE && isVertex && fixedFloatVertex(e, layout, normals)) {
            readVertices(body, e, layout, normals, mesh);
            continue;
        }
        // The list must be the face's only property, because readFaces expects the next record's
        // count byte right after the last index.
        if (format == Format::LITTLE && faceList == 0 && e.properties.size() == 1 && e.properties[0].countType == Type::U8 &&
            (e.properties[0].type == Type::I32 || e.properties[0].type == Type::U32)) {
            if (!readFaces(body, e, vertexCount, mesh, reason)) return false;
            continue;
        }
        std::vector<uint32_t> corners;
        // The general path, for text, big-endian and less common layouts. Every value is read even
        // if it is not wanted, since only reading it moves the cursor to the next one.
        for (uint64_t r = 0; r < e.count; ++r) {
            float position[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
            for (int k = 0; k < static_cast<int>(e.properties.size()); ++k) {
                const Property& p = e.properties[static_cast<size_t>(k)];
                // Sets the message for the current record and returns false, so a caller can fail
                // with a single return statement. Text gets its own wording because there a failed
                // read may also mean a word that is not a number.
                auto cut = [&] {
                    const std::string record = e.name + " record " + std::to_string(r + 1) + " of " + std::to_string(e.count);
                    reason = format == Format::ASCII ? record + " ends early or holds something that is not a number"
                                                     : "the file ends inside " + record;
                    return false;
                };
                if (p.list) {
                    double count;
                    if (!body.value(p.countType, count)) return cut();
                    if (count < 0 || count > static_cast<double>(body.left()))
                        return cut();  // each item takes a byte at least
                    // Only the corner list is stored; items of other lists are read to get past
                    // them.
                    const bool keep = k == faceList;
                    if (keep) corners.clear();
                    bool inside = true;
                    for (uint64_t i = 0; i < static_cast<uint64_t>(count); ++i) {
                        double v;
                        if (!body.value(p.type, v)) return cut();
                        if (!keep) continue;
                        // Written as a negated range test so that NaN, possible when the items
                        // have a float type, counts as outside too. The test comes before the cast
                        // because converting a negative or too large double to uint32_t is
                        // undefined.
                        if (!(v >= 0 && v < static_cast<double>(vertexCount))) inside = false;
                        corners.push_back(inside ? static_cast<uint32_t>(v) : 0);
                    }
                    if (!keep) continue;
                    // The polygon is passed on even when a corner was out of range; inside carries
                    // that fact, and the zeros only fill the places of the corners.
                    addPolygon(mesh, corners, inside);
                    continue;
                }
                float value;
                if (!body.floatValue(p.type, value)) return cut();
                if (!isVertex) continue;
                for (int a = 0; a < 3; ++a) {
                    // A component whose layout entry is -1 never matches, so it keeps its initial
                    // zero.
                    if (k == layout.xyz[a]) position[a] = value;
                    if (k == layout.normal[a]) normal[a] = value;
                }
            }
            if (!isVertex) continue;
            float* to = &mesh.positions[3 * static_cast<size_t>(r)];
            // The same treatment as in readVertices, so that a file gives the same mesh and
            // counters whichever path reads it.
            if (finite3(position)) {
                std::memcpy(to, position, sizeof position);
            } else {
                ++mesh.verticesNotFinite;
                to[0] = to[1] = to[2] = 0.0f;
            }
            if (normals) {
                if (finite3(normal) && (normal[0] != 0.0f || normal[1] != 0.0f || normal[2] != 0.0f)) {
                    std::memcpy(&mesh.normals[3 * static_cast<size_t>(r)], normal, sizeof normal);
                    mesh.hasNormal[static_cast<size_t>(r)] = 1;
                } else {
                    ++mesh.normalsUnusable;
                }
            }
        }
    }
    // Allows at most 1431655765 triangles, so the number of indices still fits in 32 bits.
    if (mesh.indices.size() / 3 > std::numeric_limits<uint32_t>::max() / 3) {
        reason = "too many faces";
        return false;
    }
    // Reached only after every element has been read in full, so the caller never receives a
    // partly filled mesh.
    out = std::move(mesh);
    return true;
}

}  // namespace meshtrace
