#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/CameraInterface.h"
#include "foundation/Vector3.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLNode;
} // namespace tinyxml2

namespace Corvane::Camera {

// The cameras of the process by name (compared lower-cased), read from and
// written to the project's Cameras element, and the cameras' reports for the
// clients as records: results and images (the servers write their own lines
// from them). The clients' text of an image comes from the encoder handed
// in; the cameras' configuration goes out as the cameras themselves.
//
// Changes (add, remove, clear) are queued and never block their caller. The
// manager's thread ("cameras"), started by Start, applies what was queued
// before it, then sleeps until a change is queued and applies everything
// queued up to UPDATE_PERIOD later as one batch: it starts added cameras,
// stops removed ones, and after a batch that changed something queues one
// project save and publishes the cameras once, through the functions handed
// in.
//
// Project entries the manager cannot use (unknown or not built kinds,
// entries without type or name, entries a kind refuses) are logged and kept
// as they were read, so a save writes them back; a clear drops them.
//
// Threads: the registry is guarded by a recursive mutex held only for short
// look-ups and copies; the control cycle's Get takes it and never waits for
// a camera's start, stop or encoding.
class CameraManager {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Queues a project save; false when there is no project to save.
    using SaveRequest = std::function<bool()>;
    // The registered cameras in registry order (never empty).
    using ConfigPublisher = std::function<void(std::vector<std::shared_ptr<CameraInterface>> const& cameras)>;

    // A project entry kept as read: one element in a document of its own.
    using KeptEntry = std::shared_ptr<tinyxml2::XMLDocument const>;

    enum Action : int {
        ACTION_CLEAR = 0,
        ACTION_REMOVE = 1,
        ACTION_ADD = 2,
    };
    struct ActionRequest {
        int action = ACTION_CLEAR;
        std::string cameraName;                  // the name to remove
        std::shared_ptr<CameraInterface> camera; // the camera to add
        std::vector<KeptEntry> keptEntries;      // a clear's unusable project entries
    };

    static constexpr std::chrono::milliseconds UPDATE_PERIOD{250};
    static constexpr std::chrono::seconds RESULT_REPEAT{5};
    static constexpr std::chrono::seconds IMAGE_INTERVAL{1};

    // Its thread runs from Start on. Empty clock: the steady clock.
    explicit CameraManager(Clock clock = {});
    // Stop.
    ~CameraManager();
    CameraManager(CameraManager const&) = delete;
    CameraManager& operator=(CameraManager const&) = delete;

    void SetSaveRequest(SaveRequest save);
    void SetConfigPublisher(ConfigPublisher publish);
    // The encoder of every camera's images, those registered now and those
    // added later.
    void SetImageEncoder(CameraInterface::ImageEncoder encoder);

    // Starts the manager's thread (once).
    void Start();
    // Ends the manager's thread (after the batch at hand; the wait between
    // batches is cut short), then stops every registered camera.
    void Stop();

    // The camera of that name in any letter case; empty when there is none.
    std::shared_ptr<CameraInterface> Get(std::string const& name) const;
    // Queue a change for the manager's thread.
    void Add(CameraInterface* camera);
    void Add(std::shared_ptr<CameraInterface> camera);
    void Remove(std::string const& name);
    void Clear();

    // Queues a clear and then one addition per usable HwCamera entry: the
    // first HwCamera child and every element after it.
    void Read(tinyxml2::XMLElement const& camerasElement);
    // A new, unlinked Cameras element: every camera as it will be once the
    // queued changes are applied, then the kept entries.
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument& document) const;

    // The cameras' part of the periodic status line; empty without cameras.
    std::string GetCLIStateString() const;
    // A camera's result as the clients are told it (the CRI server makes
    // its line of it).
    struct ResultReport {
        std::string type;
        std::string name;
        // "INACTIVE", "NOTCONNECTED", "CONNECTED" or "ERROR".
        std::string status;
        DataTypes::Vector3 position{0, 0, 0};
        DataTypes::Vector3 orientation{0, 0, 0};
        int model = -1;
    };
    // A camera's encoded picture; empty when there is none.
    struct ImageReport {
        std::string name;
        std::string encoded;
    };
    // The results of the cameras with a new result or none reported for
    // more than RESULT_REPEAT; clears the new-result flags.
    std::vector<ResultReport> TakeResultReports();
    // The pictures of the cameras whose encoder ran since their last report,
    // at most one per camera every IMAGE_INTERVAL (strictly more).
    std::vector<ImageReport> TakeImageReports();
    // The registered cameras in registry order (the names' lower-cased
    // order), taken at one moment.
    std::vector<std::shared_ptr<CameraInterface>> GetCameras() const;

    // Applies everything queued as one batch (the thread's work); true when
    // the registry changed (the save and the publication are done then).
    bool ProcessActions();

    // Names of the registered cameras (lower-cased), in registry order.
    std::vector<std::string> GetNames() const;

private:
    using Registry = std::map<std::string, std::shared_ptr<CameraInterface>>;

    void Updater();
    bool HandleActionAdd(ActionRequest const& request);
    bool HandleActionRemove(ActionRequest const& request);
    bool HandleActionClear(ActionRequest const& request);
    void Queue(ActionRequest request);
    // Tells the manager's thread that a change was queued.
    void WakeUpdater();
    std::vector<std::shared_ptr<CameraInterface>> Snapshot() const;

    Clock m_Clock;

    mutable std::recursive_mutex m_CamerasMutex;
    Registry m_Cameras;
    std::vector<KeptEntry> m_KeptEntries;

    mutable std::mutex m_ActionsMutex;
    std::deque<ActionRequest> m_Actions;

    // One report at a time: a new result goes to whoever asks first.
    std::mutex m_ReportMutex;

    std::mutex m_ServicesMutex;
    SaveRequest m_SaveRequest;
    ConfigPublisher m_ConfigPublisher;
    CameraInterface::ImageEncoder m_ImageEncoder;

    std::mutex m_UpdaterMutex; // Start and Stop
    std::thread m_UpdaterThread;
    std::atomic<bool> m_UpdaterRunning{false};
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
    bool m_ChangeQueued = false; // guarded by m_WakeMutex
};

} // namespace Corvane::Camera
