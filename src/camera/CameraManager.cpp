/*
 * Keeps the cameras under their lower-cased names and changes that registry only by applying
 * queued requests. Add, Remove, Clear and Read append requests and wake the thread; ProcessActions
 * applies them in order, then asks for one save and publishes once if something changed. Cameras
 * are started and stopped outside the registry's lock, so look-ups do not wait for them. Write
 * replays the pending queue over a copy of the registry, which works because a request stays
 * queued until it has been applied. Where these locks nest, the order is report, registry,
 * actions.
 */
#include "camera/CameraManager.h"

#include <pthread.h>
#include <tinyxml2.h>

#include <sstream>
#include <utility>

#include "camera/CameraKinds.h"
#include "foundation/Log.h"

namespace Corvane::Camera {

namespace {

char const* StatusWord(int status)
{
    // Any status other than the three named here is reported as ERROR, including values a camera
    // kind may add.
    switch (status) {
    case CameraInterface::STATUS_INACTIVE:
        return "INACTIVE";
    case CameraInterface::STATUS_NOTCONNECTED:
        return "NOTCONNECTED";
    case CameraInterface::STATUS_CONNECTED:
        return "CONNECTED";
    default:
        return "ERROR";
    }
}

// A copy of the element, every attribute value as it was read.
CameraManager::KeptEntry Keep(tinyxml2::XMLElement const& element)
{
    // A tinyxml2 node belongs to the document that created it, so the copy gets its own document
    // and outlives the project document it was read from.
    auto document = std::make_shared<tinyxml2::XMLDocument>();
    document->InsertEndChild(element.DeepClone(document.get()));
    return document;
}

} // namespace

// The clock only times the reports. The updater's waits run on real time whatever clock is passed
// in.
CameraManager::CameraManager(Clock clock)
    : m_Clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

// Destroying a std::thread that is still joinable terminates the process, so the thread has to be
// joined first.
CameraManager::~CameraManager() { Stop(); }

void CameraManager::SetSaveRequest(SaveRequest save)
{
    std::lock_guard lock(m_ServicesMutex);
    m_SaveRequest = std::move(save);
}

void CameraManager::SetConfigPublisher(ConfigPublisher publish)
{
    std::lock_guard lock(m_ServicesMutex);
    m_ConfigPublisher = std::move(publish);
}

void CameraManager::SetImageEncoder(CameraInterface::ImageEncoder encoder)
{
    {
        // The encoder is stored before the pass over the registry, while HandleActionAdd registers
        // before it reads the encoder. With these opposite orders a camera added at the same
        // moment gets the encoder from at least one side, possibly from both; swapping either
        // order could leave it with none.
        std::lock_guard lock(m_ServicesMutex);
        m_ImageEncoder = encoder;
    }
    for (auto const& camera : Snapshot()) {
        camera->SetImageEncoder(encoder);
    }
}

void CameraManager::Start()
{
    std::lock_guard lock(m_UpdaterMutex);
    // Stop leaves the thread joined and so not joinable, which lets a later Start launch a new
    // one. That does not restart cameras already registered: only an addition starts a camera.
    if (m_UpdaterThread.joinable()) {
        return;
    }
    m_UpdaterRunning.store(true);
    m_UpdaterThread = std::thread(&CameraManager::Updater, this);
}

void CameraManager::Stop()
{
    std::lock_guard lock(m_UpdaterMutex);
    if (!m_UpdaterThread.joinable()) {
        return;
    }
    {
        // The flag changes under the mutex the updater waits with. Otherwise the updater could
        // test it, miss the notification and then go to sleep, and the join below would hang.
        std::lock_guard wake(m_WakeMutex);
        m_UpdaterRunning.store(false);
    }
    m_Wake.notify_all();
    m_UpdaterThread.join();
    // Runs after the join, so the thread can no longer start a camera behind this pass. Requests
    // still queued are not applied, but Write still counts them.
    for (auto const& camera : Snapshot()) {
        camera->Stop();
    }
}

std::shared_ptr<CameraInterface> CameraManager::Get(std::string const& name) const
{
    std::string const key = toLower(name);
    // The returned pointer shares ownership: a camera removed right after the look-up stays alive
    // for the caller, though it may already be stopped.
    std::lock_guard lock(m_CamerasMutex);
    auto const found = m_Cameras.find(key);
    return found == m_Cameras.end() ? nullptr : found->second;
}

void CameraManager::Add(CameraInterface* camera)
{
    std::shared_ptr<CameraInterface> owned;
    try {
        owned.reset(camera);
    } catch (...) {
        delete camera;
        throw;
    }
    Add(std::move(owned));
}

void CameraManager::Add(std::shared_ptr<CameraInterface> camera)
{
    if (!camera) {
        return;
    }
    ActionRequest request;
    request.action = ACTION_ADD;
    request.camera = std::move(camera);
    Queue(std::move(request));
}

void CameraManager::Remove(std::string const& name)
{
    ActionRequest request;
    request.action = ACTION_REMOVE;
    request.cameraName = name;
    Queue(std::move(request));
}

// A default request is a clear with no kept entries, so it empties both the registry and the list
// of kept entries.
void CameraManager::Clear() { Queue(ActionRequest{}); }

void CameraManager::Queue(ActionRequest request)
{
    {
        std::lock_guard lock(m_ActionsMutex);
        m_Actions.push_back(std::move(request));
    }
    WakeUpdater();
}

void CameraManager::WakeUpdater()
{
    {
        // Set under the wake mutex for the same reason as in Stop: a change queued between the
        // updater's test and its sleep would otherwise go unnoticed. The request must already be
        // in the queue by now, or the updater could wake, find nothing and sleep again.
        std::lock_guard lock(m_WakeMutex);
        m_ChangeQueued = true;
    }
    m_Wake.notify_all();
}

void CameraManager::Read(tinyxml2::XMLElement const& camerasElement)
{
    ActionRequest clear;
    std::vector<std::shared_ptr<CameraInterface>> cameras;
    for (tinyxml2::XMLElement const* element = camerasElement.FirstChildElement("HwCamera"); element != nullptr;
         element = element->NextSiblingElement()) {
        char const* type = element->Attribute("Type");
        char const* name = element->Attribute("Name");
        if (type == nullptr || name == nullptr) {
            Log::addError("Camera manager: Could not read camera, invalid tag");
            // Unusable entries travel inside the clear request, so the old kept list is replaced
            // in the same step that empties the registry.
            clear.keptEntries.push_back(Keep(*element));
            continue;
        }
        CameraKind const* const kind = CameraKinds::Find(type);
        if (kind == nullptr) {
            Log::addError("Camera manager: Could not read camera '" + std::string(name) + "': unknown type '" +
                          std::string(type) + "'");
            clear.keptEntries.push_back(Keep(*element));
            continue;
        }
        std::shared_ptr<CameraInterface> const camera = kind->make(name);
        if (camera->Read(*element) != 0) {
            Log::addError("Camera manager: Could not read camera '" + std::string(name) + "'");
            clear.keptEntries.push_back(Keep(*element));
            continue;
        }
        cameras.push_back(std::move(camera));
    }
    // The clear and the additions reach the queue together: the manager's
    // thread applies them as one batch.
    {
        // With separate locks the thread could drain the queue after the clear alone and save a
        // project without its cameras. Two entries with the same name both get queued, and the
        // later one replaces the earlier.
        std::lock_guard lock(m_ActionsMutex);
        m_Actions.push_back(std::move(clear));
        for (auto& camera : cameras) {
            ActionRequest add;
            add.action = ACTION_ADD;
            add.camera = std::move(camera);
            m_Actions.push_back(std::move(add));
        }
    }
    WakeUpdater();
}

tinyxml2::XMLElement* CameraManager::Write(tinyxml2::XMLDocument& document) const
{
    tinyxml2::XMLElement* element = document.NewElement("Cameras");
    // Held to the end, together with the actions lock during the replay. No handler runs with the
    // actions lock held, so taking the two in this order cannot deadlock with ProcessActions.
    std::lock_guard lock(m_CamerasMutex);
    // The registry as the queued changes will leave it: a save right after
    // a change (or the project's reading) loses nothing. Applying requests
    // the thread has applied already but not yet taken off the queue again
    // gives the same result, as each one sets its names' final state.
    Registry cameras = m_Cameras;
    std::vector<KeptEntry> kept = m_KeptEntries;
    {
        std::lock_guard actions(m_ActionsMutex);
        // Must mirror the handlers' effect on the registry. With camera "a" registered and the
        // requests remove "A", add "B" pending, the copy ends up holding only "b", and that is
        // what gets written.
        for (ActionRequest const& request : m_Actions) {
            switch (request.action) {
            case ACTION_CLEAR:
                cameras.clear();
                kept = request.keptEntries;
                break;
            case ACTION_REMOVE:
                cameras.erase(toLower(request.cameraName));
                break;
            case ACTION_ADD:
                cameras[toLower(request.camera->GetName())] = request.camera;
                break;
            default:
                break;
            }
        }
    }
    // Cameras come out in key order and the kept entries after them, so the order of the entries
    // read from the project is not preserved.
    for (auto const& [key, camera] : cameras) {
        if (tinyxml2::XMLElement* entry = camera->Write(document)) {
            element->InsertEndChild(entry);
        }
    }
    for (KeptEntry const& entry : kept) {
        if (tinyxml2::XMLElement const* root = entry->RootElement()) {
            // Cloned on each save, because the target document takes ownership of what is inserted
            // while the kept copy must remain for the next save.
            element->InsertEndChild(root->DeepClone(&document));
        }
    }
    return element;
}

std::vector<std::shared_ptr<CameraInterface>> CameraManager::Snapshot() const
{
    std::lock_guard lock(m_CamerasMutex);
    std::vector<std::shared_ptr<CameraInterface>> cameras;
    cameras.reserve(m_Cameras.size());
    for (auto const& [key, camera] : m_Cameras) {
        cameras.push_back(camera);
    }
    return cameras;
}

std::vector<std::string> CameraManager::GetNames() const
{
    std::lock_guard lock(m_CamerasMutex);
    std::vector<std::string> names;
    for (auto const& [key, camera] : m_Cameras) {
        names.push_back(key);
    }
    return names;
}

std::string CameraManager::GetCLIStateString() const
{
    std::string text;
    std::lock_guard lock(m_CamerasMutex);
    for (auto const& [key, camera] : m_Cameras) {
        DataTypes::Vector3 position{0, 0, 0};
        DataTypes::Vector3 orientation{0, 0, 0};
        int model = 0;
        camera->GetTargetPos(position, orientation, model);
        text += "   Cam: " + std::string(StatusWord(camera->GetStatus())) + " Pos " + position.ToString() + ", Ori " +
            orientation.ToString() + " Mod " + std::to_string(model);
    }
    return text;
}

std::vector<CameraManager::ResultReport> CameraManager::TakeResultReports()
{
    // Taken before the registry's lock and held throughout, since it also guards the last-report
    // times stored in the cameras.
    std::lock_guard report(m_ReportMutex);
    auto const now = m_Clock();
    std::vector<ResultReport> reports;
    std::lock_guard lock(m_CamerasMutex);
    for (auto const& [key, camera] : m_Cameras) {
        // Reading and clearing in one atomic step means a result arriving after this point sets
        // the flag again and is reported by the next call.
        bool const isNew = camera->m_NewResult.exchange(false);
        // Without a new result, a camera last reported exactly 5 s ago is still skipped; it is
        // repeated once more than 5 s have passed. A new result is reported at once, whatever the
        // time.
        if (!isNew && now - camera->m_LastResultReport <= RESULT_REPEAT) {
            continue;
        }
        camera->m_LastResultReport = now;
        ResultReport entry{camera->GetType(), camera->GetName(), StatusWord(camera->GetStatus())};
        camera->GetTargetPos(entry.position, entry.orientation, entry.model);
        reports.push_back(std::move(entry));
    }
    return reports;
}

std::vector<CameraManager::ImageReport> CameraManager::TakeImageReports()
{
    std::lock_guard report(m_ReportMutex);
    auto const now = m_Clock();
    std::vector<ImageReport> reports;
    // The texts are copied outside the registry's lock: a program command's
    // look-up never waits for them.
    for (auto const& camera : Snapshot()) {
        // A picture that is ready too early keeps its flag, so it is held back rather than
        // dropped: with the last report 0.4 s ago it waits for a call made after more than 1 s.
        if (!camera->m_CRIImageReady.load() || now - camera->m_LastImageReport <= IMAGE_INTERVAL) {
            continue;
        }
        std::stringstream text;
        ImageReport entry{camera->GetName(), {}};
        // When no text comes back, the report still goes out with an empty picture, and the
        // interval starts again.
        if (camera->GetEncodedImage(text) > 0) {
            entry.encoded = text.str();
            // The text ends at its zero byte, as a client receives it.
            if (!entry.encoded.empty() && entry.encoded.back() == '\0') {
                entry.encoded.pop_back();
            }
        }
        camera->m_CRIImageReady.store(false);
        camera->m_LastImageReport = now;
        reports.push_back(std::move(entry));
    }
    return reports;
}

std::vector<std::shared_ptr<CameraInterface>> CameraManager::GetCameras() const { return Snapshot(); }

bool CameraManager::ProcessActions()
{
    bool changed = false;
    for (;;) {
        ActionRequest request;
        {
            std::lock_guard lock(m_ActionsMutex);
            if (m_Actions.empty()) {
                break;
            }
            // Copied, so that the handler runs without the queue's lock and callers can go on
            // queueing meanwhile. Requests added during the batch are picked up by this same loop.
            request = m_Actions.front();
        }
        switch (request.action) {
        case ACTION_REMOVE:
            // The handler stands before the "||" on purpose: the other way round, short-circuiting
            // would skip every request after the first one that changed something.
            changed = HandleActionRemove(request) || changed;
            break;
        case ACTION_ADD:
            changed = HandleActionAdd(request) || changed;
            break;
        case ACTION_CLEAR:
            changed = HandleActionClear(request) || changed;
            break;
        default:
            break;
        }
        // Taken off only after it was applied. If it were removed first, a Write in between would
        // find the change neither in the registry nor in the queue.
        std::lock_guard lock(m_ActionsMutex);
        m_Actions.pop_front();
    }
    if (!changed) {
        return false;
    }
    SaveRequest save;
    ConfigPublisher publish;
    {
        // The functions are copied and then called without the lock, so they may take their time
        // or call the setters. One replaced just now can still run for this batch.
        std::lock_guard lock(m_ServicesMutex);
        save = m_SaveRequest;
        publish = m_ConfigPublisher;
    }
    // A missing function and one that returns false are both logged only; the change stays applied
    // and is still published.
    if (!save || !save()) {
        Log::addError("Camera manager: Could not save configuration, no project manager");
    }
    if (publish) {
        std::vector<std::shared_ptr<CameraInterface>> const cameras = Snapshot();
        // A batch that leaves no cameras is saved but not published.
        if (!cameras.empty()) {
            publish(cameras);
        }
    }
    return true;
}

bool CameraManager::HandleActionAdd(ActionRequest const& request)
{
    std::shared_ptr<CameraInterface> const& camera = request.camera;
    Log::instance().addInternal(Logging::INFO, "Adding camera %s", camera->GetName());
    {
        std::lock_guard lock(m_CamerasMutex);
        // A camera of the same name is replaced, not stopped: it ends its
        // threads with its last reference.
        m_Cameras[toLower(camera->GetName())] = camera;
    }
    // Taken after the registration: an encoder handed in meanwhile reaches
    // the camera here or through SetImageEncoder's pass over the registry.
    CameraInterface::ImageEncoder encoder;
    {
        std::lock_guard lock(m_ServicesMutex);
        encoder = m_ImageEncoder;
    }
    if (encoder) {
        camera->SetImageEncoder(std::move(encoder));
    }
    // Started without the registry's lock, so a slow start does not hold up Get. The camera can
    // therefore be found by name before it has started.
    camera->Start();
    Log::instance().addInternal(Logging::INFO, "Camera %s added", camera->GetName());
    return true;
}

bool CameraManager::HandleActionRemove(ActionRequest const& request)
{
    std::shared_ptr<CameraInterface> camera;
    {
        // Get locks the same mutex again, which works only because it is recursive. Holding it
        // across both steps ensures that the camera found is the one erased.
        std::lock_guard lock(m_CamerasMutex);
        camera = Get(request.cameraName);
        if (camera) {
            Log::instance().addInternal(Logging::INFO, "Removing camera %s", request.cameraName);
            m_Cameras.erase(toLower(request.cameraName));
        }
    }
    // An unknown name is no change, so it triggers neither a save nor a publication.
    if (!camera) {
        return false;
    }
    camera->Stop();
    Log::instance().addInternal(Logging::INFO, "Camera %s removed", request.cameraName);
    return true;
}

bool CameraManager::HandleActionClear(ActionRequest const& request)
{
    Registry cameras;
    bool keptChanged = false;
    {
        std::lock_guard lock(m_CamerasMutex);
        // Compares pointers, not XML content. Each Read makes fresh copies, so a project with
        // unusable entries counts as changed even when it is read again with the same text. Two
        // empty lists are equal, so clearing an already empty manager causes no save.
        keptChanged = m_KeptEntries != request.keptEntries;
        m_KeptEntries = request.keptEntries;
        if (m_Cameras.empty()) {
            Log::addInfo("Clearing cameras - list was empty");
            return keptChanged;
        }
        Log::addInfo("Clearing cameras");
        // Swapped out so that the registry is empty at once, while the cameras are stopped below
        // without the lock.
        cameras.swap(m_Cameras);
    }
    for (auto const& [key, camera] : cameras) {
        camera->Stop();
    }
    Log::addInfo("Cameras cleared");
    return true;
}

void CameraManager::Updater()
{
    ::pthread_setname_np(::pthread_self(), "cameras");
    // Guards m_ChangeQueued and is given up while a batch is applied, so queueing a change does
    // not wait for cameras to start or stop. The first pass runs before any wait and picks up what
    // was queued before Start.
    std::unique_lock lock(m_WakeMutex);
    while (m_UpdaterRunning.load()) {
        // A change queued from here on wakes the next wait.
        m_ChangeQueued = false;
        lock.unlock();
        ProcessActions();
        lock.lock();
        // Nothing to do until a change comes; then what comes with it within
        // UPDATE_PERIOD joins its batch.
        m_Wake.wait(lock, [this] { return m_ChangeQueued || !m_UpdaterRunning.load(); });
        // The condition ignores further changes, so they do not shorten the wait: requests
        // arriving 0, 100 and 200 ms after the first wake-up share one batch at 250 ms. Stop does
        // end it, and the loop then exits without applying them.
        m_Wake.wait_for(lock, UPDATE_PERIOD, [this] { return !m_UpdaterRunning.load(); });
    }
}

} // namespace Corvane::Camera
