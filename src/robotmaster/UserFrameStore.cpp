/*
 * Keeps user frames, each given by three points, in a map under lower-case names, along with the
 * name of the active one, and mirrors the map to an XML file. Defining or deleting a frame changes
 * the map under m_Mutex, then writes the file, and calls the change callback last with the lock
 * released. Changes that touch the active frame also publish its matrices, which ReadActiveFrame
 * fetches without taking m_Mutex. In lookups, "#base" gives a fixed frame at the origin and
 * "#tool" one built from the current tool pose. A file that could not be read in full is moved
 * aside before it is replaced.
 */
#include "robotmaster/UserFrameStore.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <tinyxml2.h>
#include <unistd.h>

#include "foundation/FileReplace.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

namespace Corvane {

namespace {

constexpr char const* FILE_NAME = "userFrames.xml";
constexpr char const* BASE_FRAME = "#base";
constexpr char const* TOOL_FRAME = "#tool";

// Compares exactly, so the key must already be in lower case.
bool IsReserved(std::string const& key) { return key == BASE_FRAME || key == TOOL_FRAME; }

std::string FormatCoordinate(float value)
{
    char text[32];
    // Eight significant digits: 1234.5678f is stored as 1234.5677. The longest result, with sign
    // and exponent, fits the buffer easily.
    std::snprintf(text, sizeof text, "%.8g", static_cast<double>(value));
    return text;
}

void AppendPoint(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* frame, char const* name,
                 DataTypes::Vector3 const& point)
{
    tinyxml2::XMLElement* element = document.NewElement(name);
    element->SetAttribute("X", FormatCoordinate(point.x).c_str());
    element->SetAttribute("Y", FormatCoordinate(point.y).c_str());
    element->SetAttribute("Z", FormatCoordinate(point.z).c_str());
    frame->InsertEndChild(element);
}

void AppendFrame(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* frames, std::string const& key,
                 DataTypes::UserFrame const& frame)
{
    tinyxml2::XMLElement* element = document.NewElement("UserFrame");
    element->SetAttribute("Name", key.c_str());
    // The points are written in the order A, C, B; the reader finds them by element name, so their
    // order in the file does not matter.
    AppendPoint(document, element, "PointA", frame.PointA());
    AppendPoint(document, element, "PointC", frame.PointC());
    AppendPoint(document, element, "PointB", frame.PointB());
    frames->InsertEndChild(element);
}

// A point element's X, Y, Z; a missing or unparsable coordinate is 0.
// Nothing for a missing element or a coordinate that is not finite.
std::optional<DataTypes::Vector3> ReadPoint(tinyxml2::XMLElement const* frame, char const* name)
{
    tinyxml2::XMLElement const* element = frame->FirstChildElement(name);
    if (element == nullptr) {
        return std::nullopt;
    }
    DataTypes::Vector3 point{element->FloatAttribute("X", 0.0f), element->FloatAttribute("Y", 0.0f),
                             element->FloatAttribute("Z", 0.0f)};
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) {
        return std::nullopt;
    }
    return point;
}

} // namespace

// Point A at the origin, B one unit along X and C one unit along Y. Used for "#base", and when
// publishing an active name that the map does not hold.
DataTypes::UserFrame const UserFrameStore::m_EmptyFrame({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f},
                                                        {0.0f, 1.0f, 0.0f});

UserFrameStore::UserFrameStore()
{
    std::lock_guard<std::mutex> const lock(m_Mutex);
    // Gives ReadActiveFrame a published value even before Open has run.
    PublishActiveFrameNoLock();
}

void UserFrameStore::Open(std::filesystem::path const& dataDir)
{
    {
        // The lock ends with this block because the two calls below take the same non-recursive
        // mutex themselves.
        std::lock_guard<std::mutex> const lock(m_Mutex);
        m_DataPath = dataDir;
    }
    ReadFromStorage();
    // Writing straight after reading creates a missing file and moves an unreadable one aside at
    // start-up, not only at the first change.
    WriteToStorage();
}

void UserFrameStore::SetToolPoseSource(ToolPoseSource source)
{
    std::lock_guard<std::mutex> const lock(m_Mutex);
    // The source is later called with m_Mutex held, when "#tool" is looked up, so it must not call
    // a method of this store that locks.
    m_ToolPoseSource = std::move(source);
}

void UserFrameStore::SetFramesChangedCallback(FramesChangedCallback callback)
{
    std::lock_guard<std::mutex> const lock(m_Mutex);
    // Called without the lock from a copy, so the callback may use the store. Open and
    // SetActiveFrame do not trigger it.
    m_FramesChangedCallback = std::move(callback);
}

void UserFrameStore::DefineUserFrame(std::string const& name, DataTypes::UserFrame const& frame)
{
    DataTypes::Vector3 const& a = frame.PointA();
    DataTypes::Vector3 const& b = frame.PointB();
    DataTypes::Vector3 const& c = frame.PointC();
    Log::instance().addInternal(Logging::INFO,
                                "Defining new user frame: A=(%f,%f,%f), B=(%f,%f,%f), C=(%f,%f,%f) with name \"%s\"",
                                a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, name);
    FramesChangedCallback notify;
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        // A frame taught again under its name takes the new points.
        std::string const key = StringUtils::ToLower(name);
        m_Frames.insert_or_assign(key, frame);
        ++m_Changes;
        // Without this, ReadActiveFrame would go on giving the matrices of the old points.
        if (m_ActiveFrame == key) {
            PublishActiveFrameNoLock();
        }
        // Copied under the lock, as another thread may replace the callback before it is called
        // below.
        notify = m_FramesChangedCallback;
    }
    // Needs the lock released, as it takes m_Mutex itself. A failed write is only logged: the
    // frame stays defined in memory and the callback still runs.
    WriteToStorage();
    if (notify) {
        notify();
    }
}

void UserFrameStore::DeleteUserFrame(std::string const& name)
{
    std::string const key = StringUtils::ToLower(name);
    // Deleting a reserved name is silently ignored, while an unknown name throws below before
    // anything has changed.
    if (IsReserved(key)) {
        return;
    }
    FramesChangedCallback notify;
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        auto const it = m_Frames.find(key);
        if (it == m_Frames.end()) {
            throw UserFrameNotFoundException(name);
        }
        m_Frames.erase(it);
        ++m_Changes;
        if (m_ActiveFrame == key) {
            // The active name must not point to an erased entry, or GetActiveUserFrame would
            // throw, so the base frame takes over.
            m_ActiveFrame = BASE_FRAME;
            PublishActiveFrameNoLock();
        }
        notify = m_FramesChangedCallback;
    }
    WriteToStorage();
    Log::instance().addInternal(Logging::INFO, "Deleted user frame: \"%s\"", name);
    if (notify) {
        notify();
    }
}

void UserFrameStore::SetActiveFrame(std::string const& name)
{
    std::string const key = StringUtils::ToLower(name);
    std::string active;
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        // Throws before the assignment, so the earlier frame stays active after an unknown name.
        if (m_Frames.count(key) == 0 && !IsReserved(key)) {
            throw UserFrameNotFoundException(name);
        }
        // The choice lives in memory only: the storage file has no entry for the active frame.
        m_ActiveFrame = key;
        PublishActiveFrameNoLock();
        active = m_ActiveFrame;
    }
    Log::instance().addInternal(Logging::INFO, "Setting active user frame: \"%s\"", active);
}

std::string UserFrameStore::GetActiveFrame() const
{
    std::lock_guard<std::mutex> const lock(m_Mutex);
    return m_ActiveFrame;
}

DataTypes::UserFrame UserFrameStore::GetUserFrame(std::string const& name) const
{
    std::string const key = StringUtils::ToLower(name);
    // Needs no lock, as m_EmptyFrame is constant.
    if (key == BASE_FRAME) {
        return m_EmptyFrame;
    }
    std::lock_guard<std::mutex> const lock(m_Mutex);
    return GetUserFrameNoLock(key, name);
}

DataTypes::UserFrame UserFrameStore::GetActiveUserFrame(std::string& nameOut) const
{
    std::lock_guard<std::mutex> const lock(m_Mutex);
    // Name and frame are taken under one lock, so they belong together even if another thread
    // switches the active frame.
    nameOut = m_ActiveFrame;
    return GetUserFrameNoLock(m_ActiveFrame, m_ActiveFrame);
}

void UserFrameStore::ReadActiveFrame(ActiveFrame& out) const { m_PublishedActive.Read(out); }

// The caller holds m_Mutex, which keeps m_ActiveFrame and m_Frames consistent while the matrices
// are taken and puts publications in order.
void UserFrameStore::PublishActiveFrameNoLock()
{
    ActiveFrame active;
    if (m_ActiveFrame == TOOL_FRAME) {
        // The tool frame moves with the robot, so no matrices are filled in; the flag tells the
        // reader to follow the tool.
        active.followsTool = true;
    } else {
        auto const it = m_Frames.find(m_ActiveFrame);
        DataTypes::UserFrame const& frame = it != m_Frames.end() ? it->second : m_EmptyFrame;
        active.baseToUser = frame.GetMatrixBaseToUser();
        active.userToBase = frame.GetMatrixUserToBase();
    }
    m_PublishedActive.Publish(active);
}

// Takes the lower-case key for the lookup and the name as the caller wrote it for the exception.
// The caller holds m_Mutex.
DataTypes::UserFrame UserFrameStore::GetUserFrameNoLock(std::string const& key, std::string const& name) const
{
    if (key == BASE_FRAME) {
        return m_EmptyFrame;
    }
    if (key == TOOL_FRAME) {
        return CreateToolFrame();
    }
    auto const it = m_Frames.find(key);
    if (it == m_Frames.end()) {
        throw UserFrameNotFoundException(name);
    }
    return it->second;
}

std::map<std::string, DataTypes::UserFrame> UserFrameStore::CloneFrames() const
{
    std::lock_guard<std::mutex> const lock(m_Mutex);
    // A full copy, so the caller can walk through it without the lock while frames change.
    return m_Frames;
}

bool UserFrameStore::IsUserFrameDefined(std::string const& name) const
{
    std::lock_guard<std::mutex> const lock(m_Mutex);
    return IsUserFrameDefinedNoLock(name);
}

bool UserFrameStore::IsUserFrameDefinedNoLock(std::string const& name) const
{
    // Looks only in the map and gives reserved names no special treatment, unlike SetActiveFrame,
    // which accepts them.
    return m_Frames.count(StringUtils::ToLower(name)) != 0;
}

DataTypes::UserFrame UserFrameStore::CreateToolFrame() const
{
    // Until a source is set, a default-constructed matrix takes the place of the tool pose.
    return ToolFrame(m_ToolPoseSource ? m_ToolPoseSource() : DataTypes::Matrix44());
}

DataTypes::UserFrame UserFrameStore::ToolFrame(DataTypes::Matrix44 const& toolPose)
{
    // Carries the three points of the base frame into the tool pose: a pose that only shifts by
    // (100, 0, 50) gives A = (100, 0, 50), B = (101, 0, 50) and C = (100, 1, 50).
    return DataTypes::UserFrame(toolPose * DataTypes::Vector3{0.0f, 0.0f, 0.0f},
                                toolPose * DataTypes::Vector3{1.0f, 0.0f, 0.0f},
                                toolPose * DataTypes::Vector3{0.0f, 1.0f, 0.0f});
}

std::filesystem::path UserFrameStore::StoragePath() const { return m_DataPath / FILE_NAME; }

void UserFrameStore::ReadFromStorage()
{
    std::lock_guard<std::mutex> const lock(m_Mutex);
    ReadFileNoLock();
    // A stored frame the file no longer holds is no longer active, as when
    // it is deleted.
    if (!IsReserved(m_ActiveFrame) && m_Frames.count(m_ActiveFrame) == 0) {
        m_ActiveFrame = BASE_FRAME;
    }
    // Published even when the active name is unchanged, since its points may differ in the newly
    // read file.
    PublishActiveFrameNoLock();
}

void UserFrameStore::ReadFileNoLock()
{
    std::filesystem::path const path = StoragePath();
    // Cleared before the file is opened, so each early return below leaves the store without
    // stored frames.
    m_Frames.clear();
    ++m_Changes;
    Log::instance().addInternal(Logging::INFO, "Reading user frames from %s", path.string());

    std::error_code ec;
    bool const present = std::filesystem::exists(path, ec);
    tinyxml2::XMLDocument document;
    tinyxml2::XMLError const result = document.LoadFile(path.c_str());
    if (result == tinyxml2::XML_ERROR_FILE_NOT_FOUND || result == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED) {
        Log::addError("ERROR - user frames file not found - resetting user frames!");
        // A file that exists but cannot be opened is not overwritten unseen.
        m_FileUnreadable = present;
        return;
    }
    if (result != tinyxml2::XML_SUCCESS) {
        Log::addError("Could not read file user frames file correctly! Resetting user frames!");
        m_FileUnreadable = true;
        return;
    }
    tinyxml2::XMLElement const* frames = document.FirstChildElement("UserFrames");
    if (frames == nullptr) {
        Log::addError("UserFramesSingleton: UserFrames tag not found in user frames file!");
        m_FileUnreadable = true;
        return;
    }

    // One incomplete or rejected frame marks the whole file, so that it is kept aside before a
    // write without that frame replaces it.
    bool skipped = false;
    for (tinyxml2::XMLElement const* element = frames->FirstChildElement("UserFrame"); element != nullptr;
         element = element->NextSiblingElement("UserFrame")) {
        char const* name = element->Attribute("Name");
        std::optional<DataTypes::Vector3> const a = ReadPoint(element, "PointA");
        std::optional<DataTypes::Vector3> const b = ReadPoint(element, "PointB");
        std::optional<DataTypes::Vector3> const c = ReadPoint(element, "PointC");
        if (name == nullptr || !a || !b || !c) {
            Log::instance().addInternal(Logging::ERROR,
                                        "UserFramesSingleton: skipping incomplete user frame in line %d of %s",
                                        element->GetLineNum(), path.string());
            skipped = true;
            continue;
        }
        std::string const key = StringUtils::ToLower(name);
        Log::instance().addInternal(Logging::INFO,
                                    "  UserFrame: Name = \"%s\", A = (%g, %g, %g), B = (%g, %g, %g), C = (%g, %g, %g)",
                                    key, a->x, a->y, a->z, b->x, b->y, b->z, c->x, c->y, c->z);
        // Names differing only in case are equal here. A repeated name does not count as skipped,
        // so it alone does not cause the file to be kept.
        if (m_Frames.count(key) != 0) {
            continue; // the first of several equal names wins
        }
        // A frame whose construction throws is left out, and the ones after it are still read.
        try {
            m_Frames.emplace(key, DataTypes::UserFrame(*a, *b, *c));
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "UserFramesSingleton: skipping user frame \"%s\": %s", key,
                                        std::string(e.what()));
            skipped = true;
        }
    }
    // Also clears a mark left by an earlier read when this one went through completely.
    m_FileUnreadable = skipped;
}

// Reports through m_FileUnreadable: cleared once nothing is left at the path, still set when the
// rename failed, which WriteToStorage tests afterwards. The caller holds m_Mutex.
void UserFrameStore::KeepUnreadableFile(std::filesystem::path const& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        m_FileUnreadable = false;
        return;
    }
    std::filesystem::path kept = path;
    kept += ".broken";
    // Moved rather than copied, so the path is free for the new file. An earlier ".broken" file is
    // replaced.
    std::filesystem::rename(path, kept, ec);
    if (ec) {
        Log::instance().addInternal(Logging::ERROR, "UserFramesSingleton: could not keep unreadable file %s: %s",
                                    path.string(), ec.message());
        return;
    }
    Log::instance().addInternal(Logging::ERROR, "UserFramesSingleton: unreadable user frames file kept as %s",
                                kept.string());
    m_FileUnreadable = false;
}

void UserFrameStore::WriteToStorage()
{
    // Held until the file is replaced, so concurrent changes are written one after the other and
    // the last write holds the latest map.
    std::lock_guard<std::mutex> const lock(m_Mutex);
    std::filesystem::path const path = StoragePath();
    Log::instance().addInternal(Logging::INFO, "Writing user frames to %s", path.string());

    tinyxml2::XMLDocument document;
    document.InsertEndChild(document.NewDeclaration("xml version=\"1.0\" standalone=\"yes\""));
    tinyxml2::XMLElement* frames = document.NewElement("UserFrames");
    document.InsertEndChild(frames);
    document.InsertEndChild(document.NewComment("Storage for Corvane user defined frames"));
    // The first frame in key order, then the others in descending key order.
    if (!m_Frames.empty()) {
        auto const first = m_Frames.begin();
        AppendFrame(document, frames, first->first, first->second);
        // Keys a, b, c, d are written as a, d, c, b. The walk stops on reaching the first key
        // again, so a single frame is written once.
        for (auto it = m_Frames.rbegin(); it != m_Frames.rend() && it->first != first->first; ++it) {
            AppendFrame(document, frames, it->first, it->second);
        }
    }

    tinyxml2::XMLPrinter printer;
    document.Print(&printer);

    if (m_FileUnreadable) {
        KeepUnreadableFile(path);
        if (m_FileUnreadable) {
            // The unreadable file could not be moved away: leave it in place.
            return;
        }
    }
    // CStrSize counts the terminating zero, which must not end up in the file, hence the minus
    // one.
    FileReplace::Result const result =
        FileReplace::Write(path, std::string_view(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1)));
    // Failures are logged by step and not passed to the caller; the map in memory stays as it is,
    // and the next change writes it in full again.
    switch (result.failed) {
    case FileReplace::Step::None:
        break;
    case FileReplace::Step::Open:
        Log::instance().addInternal(Logging::ERROR, "UserFramesSingleton: could not open \"%s\" for writing: %s",
                                    result.file.string(), result.error.message());
        break;
    case FileReplace::Step::Write:
        Log::instance().addInternal(Logging::ERROR, "UserFramesSingleton: could not write \"%s\"",
                                    result.file.string());
        break;
    case FileReplace::Step::Rename:
        Log::instance().addInternal(Logging::ERROR, "UserFramesSingleton: could not replace \"%s\": %s",
                                    result.file.string(), result.error.message());
        break;
    case FileReplace::Step::SyncDirectory:
        Log::instance().addInternal(Logging::ERROR, "UserFramesSingleton: could not flush the directory of \"%s\": %s",
                                    result.file.string(), result.error.message());
        break;
    }
}

} // namespace Corvane
