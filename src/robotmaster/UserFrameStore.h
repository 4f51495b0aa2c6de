#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "foundation/Matrix44.h"
#include "foundation/PublishedBuffer.h"
#include "foundation/UserFrame.h"
#include "programs/UserFrameNotFoundException.h"

namespace Corvane {

// The named user frames of the controller, the active frame and their file
// "userFrames.xml" in the data directory.
//
// Names are compared and stored in lower case. Two names are built in and
// never stored: "#base" (the identity) and "#tool" (origin at the tool centre
// point, axes along the tool's x and y axes). Every other name is a stored
// frame; an unknown one throws UserFrameNotFoundException.
//
// Built once by main and handed to the robot master and the CRI server (a
// test builds its own). One non-recursive mutex guards the frames and the
// active name; the file operations hold it for their whole run. Every change
// of the active frame (selected, taught again, deleted, read from the file)
// also publishes it as a fixed-size value that the control cycle reads
// without a lock.
class UserFrameStore {
public:
    // The active frame as the control cycle jogs in it: the matrices of a
    // stored frame or of "#base"; for "#tool" only that the frame follows
    // the tool, whose pose the reader has (ToolFrame).
    struct ActiveFrame {
        bool followsTool = false;
        DataTypes::Matrix44 baseToUser;
        DataTypes::Matrix44 userToBase;
    };

    // Tool pose (TCP in base coordinates) that "#tool" follows. It is called
    // with the frame mutex held and must not call back into this class.
    using ToolPoseSource = std::function<DataTypes::Matrix44()>;
    // Told after a frame was defined or deleted (the CRI server sends the
    // frame list to its active client). Called without the mutex held.
    using FramesChangedCallback = std::function<void()>;

    // Without a data directory until Open: the file is "userFrames.xml" in
    // the working directory.
    UserFrameStore();
    UserFrameStore(UserFrameStore const&) = delete;
    UserFrameStore& operator=(UserFrameStore const&) = delete;

    // Sets the directory of "userFrames.xml", reads the file and writes it
    // back in normalised form.
    void Open(std::filesystem::path const& dataDir);

    // Installed by the robot master: the source of the "#tool" frame. Without
    // one the tool pose is the identity.
    void SetToolPoseSource(ToolPoseSource source);
    void SetFramesChangedCallback(FramesChangedCallback callback);

    // Stores the frame (replacing the points of a frame already stored under
    // the name), rewrites the file and tells the frames-changed callback.
    void DefineUserFrame(std::string const& name, DataTypes::UserFrame const& frame);
    // Ignores "#base" and "#tool"; throws for a name that is not stored.
    // Deleting the active frame makes "#base" active.
    void DeleteUserFrame(std::string const& name);
    // "#base", "#tool" or a stored name; throws for any other.
    void SetActiveFrame(std::string const& name);
    std::string GetActiveFrame() const;

    DataTypes::UserFrame GetUserFrame(std::string const& name) const;
    // Counts the changes of the stored frames (defined, deleted, read from
    // the file); read without the mutex, so the control cycle may ask.
    std::uint64_t Changes() const { return m_Changes.load(); }
    // The active frame; nameOut receives its name.
    DataTypes::UserFrame GetActiveUserFrame(std::string& nameOut) const;
    // The active frame as last published: takes no lock, allocates nothing,
    // any thread (the control cycle's way to it).
    void ReadActiveFrame(ActiveFrame& out) const;
    // The "#tool" frame at a tool pose (TCP in base coordinates).
    static DataTypes::UserFrame ToolFrame(DataTypes::Matrix44 const& toolPose);
    std::map<std::string, DataTypes::UserFrame> CloneFrames() const;
    // True for a stored name; false for "#base" and "#tool".
    bool IsUserFrameDefined(std::string const& name) const;
    // The same; the caller holds the mutex.
    bool IsUserFrameDefinedNoLock(std::string const& name) const;
    // The frame at the current tool pose; the caller holds the mutex.
    DataTypes::UserFrame CreateToolFrame() const;

    // Replaces the stored frames by those of the file. A missing or broken
    // file leaves no frames; a broken one is kept aside by the next write.
    void ReadFromStorage();
    // Writes every stored frame through a temporary file that then replaces
    // "userFrames.xml"; a failed write keeps the old file.
    void WriteToStorage();

private:
    // Look-up of a lowered name with the mutex held.
    DataTypes::UserFrame GetUserFrameNoLock(std::string const& key, std::string const& name) const;
    std::filesystem::path StoragePath() const;
    // Replaces the stored frames by those of the file; the caller holds the
    // mutex.
    void ReadFileNoLock();
    // Moves a file that could not be read completely out of the way of the
    // next write, so its content is not lost.
    void KeepUnreadableFile(std::filesystem::path const& path);
    // Publishes the active frame for ReadActiveFrame; the caller holds the
    // mutex, so one thread at a time publishes.
    void PublishActiveFrameNoLock();

    static DataTypes::UserFrame const m_EmptyFrame;

    mutable std::mutex m_Mutex;
    std::map<std::string, DataTypes::UserFrame> m_Frames;
    std::atomic<std::uint64_t> m_Changes{0};
    // Always lower case, as the names are stored.
    std::string m_ActiveFrame = "#base";
    Foundation::PublishedBuffer<ActiveFrame> m_PublishedActive;
    std::filesystem::path m_DataPath;
    ToolPoseSource m_ToolPoseSource;
    FramesChangedCallback m_FramesChangedCallback;
    // The last read met a file it could not take over completely.
    bool m_FileUnreadable = false;
};

} // namespace Corvane
