/*
 * Turns a camera's settings into the text line for clients and reads the same fields back from a
 * request. Both directions walk the field list of the camera's kind, so the order of that list is
 * the order of the words. A new field needs a case in both switches, and both have to use the same
 * number of words for it. Writing cuts an overlong line, while reading collects faults in a
 * FieldReader and rejects the settings as a whole at the end.
 */
#include "cri/CameraConfigText.h"

#include <algorithm>
#include <cstdio>

#include "cri/ConfigFields.h"
#include "cri/Request.h"

namespace Corvane::Cri {

namespace {

using Camera::CameraField;

// Each piece is cut like the whole line: the line's first MAX_LINE
// characters stay the same.
constexpr std::size_t NUMBERS_MAX = CameraConfigText::MAX_LINE;

char const* TrueFalse(bool value) { return value ? "True" : "False"; }

// Appends printf output to the line.
template <typename... Values> void Append(std::string& line, char const* format, Values... values)
{
    char text[NUMBERS_MAX + 1];
    // snprintf returns the length the full text would have had. For a text of 600 characters that
    // is 600 although the buffer holds 511, so the length is capped before the append. A negative
    // result is a formatting error and adds nothing.
    int const written = std::snprintf(text, sizeof text, format, values...);
    if (written > 0) {
        line.append(text, std::min(static_cast<std::size_t>(written), NUMBERS_MAX));
    }
}

void AppendVector(std::string& line, DataTypes::Vector3 const& v)
{
    Append(line, " %.3f %.3f %.3f", static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
}

} // namespace

std::string CameraConfigText::Line(Camera::CameraInterface const& camera, int cameraCount)
{
    std::string line = "CONFIG Camera " + std::to_string(cameraCount) + " " + camera.GetType() + " " + camera.GetName();
    Camera::CameraKind const* const kind = Camera::CameraKinds::Find(camera.GetType());
    if (kind == nullptr || kind->fields.empty()) {
        return line;
    }
    // Fetched once, so the fields of a line come from a single call and not from settings that
    // changed in between.
    Camera::CameraSettings const settings = camera.GetSettings();
    for (CameraField const field : kind->fields) {
        switch (field) {
        case CameraField::Active:
            line.append(" ").append(TrueFalse(settings.active));
            break;
        case CameraField::Address:
            line.append(" ").append(settings.address);
            break;
        case CameraField::Port:
            line.append(" ").append(std::to_string(settings.port));
            break;
        case CameraField::ScaleX:
            Append(line, " %.3f", settings.scaleX);
            break;
        case CameraField::ScaleY:
            Append(line, " %.3f", settings.scaleY);
            break;
        case CameraField::Origin:
            AppendVector(line, settings.origin);
            break;
        case CameraField::Look:
            AppendVector(line, settings.look);
            break;
        case CameraField::Up:
            AppendVector(line, settings.up);
            break;
        case CameraField::ZDistance:
            Append(line, " %.3f", settings.zDistance);
            break;
        case CameraField::ImageEnabled:
            line.append(" ").append(TrueFalse(settings.imageEnabled));
            break;
        case CameraField::CoordinateType:
            // A value other than 1 is written as 0, which matches how One reads the word back.
            line.append(settings.coordinateType == 1 ? " 1" : " 0");
            break;
        case CameraField::Device:
            line.append(" ").append(std::to_string(settings.device));
            break;
        }
    }
    // The cut goes by characters, not by fields: a line of 520 characters loses its last 9,
    // possibly in the middle of a number. A long address can thus push later fields off the line.
    if (line.size() > MAX_LINE) {
        line.resize(MAX_LINE);
    }
    return line;
}

// The pointers are dereferenced unchecked, so the vector must hold no null entry. No cameras give
// an empty list, not a line with count 0.
std::list<std::string> CameraConfigText::Lines(std::vector<std::shared_ptr<Camera::CameraInterface>> const& cameras)
{
    std::list<std::string> lines;
    int const count = static_cast<int>(cameras.size());
    for (auto const& camera : cameras) {
        lines.push_back(Line(*camera, count));
    }
    return lines;
}

namespace {

// Reads fields of a request: every word must be there (and each number a
// number) for the settings to be valid.
class FieldReader {
public:
    // Keeps a reference only, so the request has to outlive the reader.
    explicit FieldReader(Request const& request) : m_Request(request) {}

    // A missing or overlong word clears the valid flag and yields an empty string, so the caller
    // can read on and check once at the end.
    std::string Text(std::size_t i)
    {
        std::optional<std::string_view> const token = ConfigFields::Token(m_Request, i);
        if (!token || token->size() > Request::MAX_WORD) {
            m_Valid = false;
            return {};
        }
        return std::string(*token);
    }
    double Real(std::size_t i)
    {
        std::optional<double> const value = ConfigFields::ParseReal(Text(i));
        // The flag is only ever lowered: a good number after a bad one cannot make the settings
        // valid again. The 0.0 returned for a bad number is a filler that Read throws away.
        m_Valid = m_Valid && value.has_value();
        return value.value_or(0.0);
    }
    int Integer(std::size_t i)
    {
        std::optional<int> const value = Request::ParseDecimal(Text(i));
        m_Valid = m_Valid && value.has_value();
        return value.value_or(0);
    }
    // Reads words i to i + 2 and leaves it to the caller to advance by 3. The casts are needed
    // because braces refuse a narrowing from double to float.
    DataTypes::Vector3 Vector(std::size_t i)
    {
        return DataTypes::Vector3{static_cast<float>(Real(i)), static_cast<float>(Real(i + 1)),
                                  static_cast<float>(Real(i + 2))};
    }
    // Goes through Text, so a missing word makes the settings invalid, unlike in One.
    bool Flag(std::size_t i) { return ConfigFields::IsTrueWord(Text(i)); }
    // Exactly "1"; anything else, or no word, is 0.
    int One(std::size_t i) const { return ConfigFields::Token(m_Request, i).value_or("") == "1" ? 1 : 0; }
    bool Valid() const { return m_Valid; }
    // For a word that parses but whose value is not allowed.
    void Invalidate() { m_Valid = false; }

private:
    Request const& m_Request;
    bool m_Valid = true;
};

} // namespace

// Here i is the word of the next field. With first = 5 and the fields Active, Address, Port,
// Origin, the words are 5, 6, 7 and 8 to 10, and i ends at 11. A case that advanced by the wrong
// number would shift each field after it.
std::optional<Camera::CameraSettings> CameraConfigText::Read(Camera::CameraKind const& kind, Request const& request,
                                                             std::size_t first)
{
    FieldReader fields(request);
    Camera::CameraSettings settings;
    settings.active = true;
    std::size_t i = first;
    for (CameraField const field : kind.fields) {
        switch (field) {
        case CameraField::Active:
            // The word is stepped over unread, so its content cannot change active or make the
            // request invalid.
            ++i;
            break;
        case CameraField::Address:
            settings.address = fields.Text(i++);
            break;
        case CameraField::Port:
            settings.port = fields.Integer(i++);
            break;
        case CameraField::ScaleX:
            settings.scaleX = fields.Real(i++);
            break;
        case CameraField::ScaleY:
            settings.scaleY = fields.Real(i++);
            break;
        case CameraField::Origin:
            settings.origin = fields.Vector(i);
            i += 3;
            break;
        case CameraField::Look:
            settings.look = fields.Vector(i);
            i += 3;
            break;
        case CameraField::Up:
            settings.up = fields.Vector(i);
            i += 3;
            break;
        case CameraField::ZDistance:
            settings.zDistance = fields.Real(i++);
            break;
        case CameraField::ImageEnabled:
            settings.imageEnabled = fields.Flag(i++);
            break;
        case CameraField::CoordinateType:
            settings.coordinateType = fields.One(i++);
            break;
        case CameraField::Device:
            settings.device = fields.Integer(i++);
            // A word that is no number has already lowered the flag and left 0 here, so this test
            // concerns real negative numbers.
            if (settings.device < 0) {
                fields.Invalidate();
            }
            break;
        }
    }
    if (!fields.Valid()) {
        return std::nullopt;
    }
    return settings;
}

} // namespace Corvane::Cri
