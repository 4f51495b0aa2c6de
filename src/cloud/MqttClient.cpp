#include "cloud/MqttClient.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "camera/CameraManager.h"
#include "cloud/BrokerReach.h"
#include "cloud/DeviceIdentifier.h"
#include "cloud/MqttTopics.h"
#include "cloud/RobotMasterTelemetry.h"
#include "cloud/StoredCredentials.h"
#include "foundation/Log.h"
#include "foundation/ProcessThreads.h"
#include "foundation/Version.h"

namespace Corvane::Cloud {

namespace {

constexpr std::size_t MAX_CLIENT_ID = 23;
constexpr std::size_t DEVICE_ID_PREFIX = 8;
constexpr std::size_t KEPT_SESSIONS = 8;
constexpr std::size_t MAX_BROKER = 255;
constexpr std::size_t MAX_CA_FILE = 255;
constexpr std::size_t KEPT_DELIVERIES = 64;
constexpr std::chrono::seconds FIRST_RETRY{15};
constexpr std::chrono::seconds LONGEST_RETRY{60};
constexpr std::chrono::milliseconds DISCONNECT_CONFIRMATION{1000};
// The disconnect lets messages under way finish for up to this long; the
// library reports its end a little later at the latest.
constexpr int DISCONNECT_TIMEOUT_MS = 5000;
constexpr std::chrono::milliseconds DISCONNECT_END{DISCONNECT_TIMEOUT_MS + 2000};
constexpr std::chrono::seconds LIBRARY_THREADS_END{5};
constexpr std::chrono::seconds PENDING_END{2};
constexpr std::chrono::milliseconds LIBRARY_THREADS_LOOK{1};

template <typename... Args> void Info(char const* format, Args const&... args)
{
    Log::instance().addInternal(Logging::INFO, format, args...);
}

// Whether one of the library's two threads (named so by the library) still
// runs in this process.
bool LibraryThreadRuns()
{
    return !Foundation::ThreadsNamed("MQTTAsync_send").empty() || !Foundation::ThreadsNamed("MQTTAsync_rcv").empty();
}

MqttClient::Session* SessionOf(void* context) { return static_cast<MqttClient::Session*>(context); }

// The callbacks of one library handle; those of an older handle are ignored.
template <typename Handler> void Dispatch(void* context, Handler handler)
{
    MqttClient::Session* const session = SessionOf(context);
    if (session->client->IsCurrent(session)) {
        handler(*session->client);
    }
}

// The library has ended the handle's disconnect: a handle is destroyed only
// after that, or messages still under way at that moment are never freed.
void EndDisconnect(void* context)
{
    if (context == nullptr) {
        return;
    }
    MqttClient::Session* const session = SessionOf(context);
    {
        std::lock_guard<std::mutex> const lock(session->endLock);
        session->disconnectEnded = true;
    }
    session->endSignal.notify_all();
}

} // namespace

void onConnect(void* context, MQTTAsync_successData*)
{
    Dispatch(context, [](MqttClient& c) { c.OnConnect(); });
}
// Why a connection attempt failed, in words: the TLS layer's error, the
// broker's refusal, or, where the library names neither, what a look-up of
// the broker's host and a TCP connection to it find.
std::string FailureReason(MqttClient::Session& session, MQTTAsync_failureData const* data)
{
    {
        std::lock_guard<std::mutex> const lock(session.tlsLock);
        if (!session.tlsError.empty()) {
            return "TLS: " + session.tlsError;
        }
    }
    // Positive codes are the broker's refusals (its CONNACK return code).
    switch (data != nullptr ? data->code : 0) {
    case 1:
        return "refused by the broker: unacceptable protocol version";
    case 2:
        return "refused by the broker: client identifier rejected";
    case 3:
        return "refused by the broker: server unavailable";
    case 4:
        return "refused by the broker: bad user name or password";
    case 5:
        return "refused by the broker: not authorized";
    default:
        break;
    }
    if (std::string reach = BrokerReach::Check(session.broker); !reach.empty()) {
        return reach;
    }
    // The library checks the certificate's host itself and reports a
    // mismatch as a failed connection only: the handshake again, to name it.
    if (std::string certificate = BrokerReach::CheckCertificate(session.broker, session.caFile); !certificate.empty()) {
        return certificate;
    }
    if (data == nullptr) {
        return "no reason given";
    }
    if (data->message != nullptr && data->message[0] != '\0') {
        return data->message;
    }
    char const* const text = MQTTAsync_strerror(data->code);
    return text != nullptr ? text : "error " + std::to_string(data->code);
}

// The TLS layer's error texts (certificate verification among them).
int onTlsError(char const* text, std::size_t length, void* context)
{
    MqttClient::Session* const session = SessionOf(context);
    std::string line(text, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    // "<thread>:error:<code>:<library>:<function>:<reason>:<file>:<line>:":
    // the reason alone, when the line has that form.
    std::vector<std::string_view> fields;
    for (std::size_t begin = 0; begin <= line.size() && fields.size() < 6;) {
        std::size_t const end = std::min(line.find(':', begin), line.size());
        fields.push_back(std::string_view(line).substr(begin, end - begin));
        begin = end + 1;
    }
    if (fields.size() == 6 && fields[1] == "error" && !fields[5].empty()) {
        line = std::string(fields[5]);
    }
    std::lock_guard<std::mutex> const lock(session->tlsLock);
    if (session->tlsError.empty()) {
        session->tlsError = std::move(line);
    }
    return 0;
}

void onConnectFailure(void* context, MQTTAsync_failureData* data)
{
    MqttClient::Session* const session = SessionOf(context);
    Dispatch(context,
             [session, data](MqttClient& c) { c.OnConnectFailure(session->broker, FailureReason(*session, data)); });
}
void onConnectionLost(void* context, char* cause)
{
    Dispatch(context, [](MqttClient& c) { c.OnConnectionLost(); });
    MQTTAsync_free(cause);
}
void onDisconnect(void* context, MQTTAsync_successData*)
{
    Dispatch(context, [](MqttClient& c) { c.OnDisconnect(); });
    EndDisconnect(context);
}
void onDisconnectFailure(void* context, MQTTAsync_failureData*)
{
    Dispatch(context, [](MqttClient& c) { c.OnDisconnectFailure(); });
    EndDisconnect(context);
}
void onSend(void*, MQTTAsync_successData*) {}
void onSendFailure(void* context, MQTTAsync_failureData*)
{
    Dispatch(context, [](MqttClient& c) { c.OnSendFailure(); });
}
int onMessageReceived(void*, char* topic, int, MQTTAsync_message* message)
{
    // Nothing is subscribed: a message that arrives all the same is released.
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topic);
    return 1;
}
void onMessageDelivered(void* context, MQTTAsync_token token)
{
    Dispatch(context, [token](MqttClient& c) { c.OnMessageDelivered(token); });
}

MqttClient::MqttClient(std::shared_ptr<RobotOperations> robotMaster, MqttClientServices services)
    : m_RobotMaster(std::move(robotMaster)), m_Services(std::move(services)), m_CameraEnvironment(m_Services.cameras),
      m_CameraWorkarea(m_Services.cameras)
{
    if (!m_Services.sample && m_RobotMaster) {
        m_Services.sample = [robot = m_RobotMaster.get()](TelemetrySample& out) {
            RobotMasterTelemetry::Sample(*robot, out);
        };
    }
    if (!m_Services.robotType) {
        m_Services.robotType = [robot = m_RobotMaster.get()] {
            return robot ? RobotMasterTelemetry::RobotType(*robot) : std::string();
        };
    }
    if (!m_Services.moduleCount) {
        m_Services.moduleCount = [robot = m_RobotMaster.get()] {
            return robot ? RobotMasterTelemetry::ModuleCount(*robot) : std::string("R=0 E=0 G=0 P=0 IO=0");
        };
    }
    m_LastTelemetryTime = Now();
    m_ServerUri = m_Services.serverUri.empty() ? MqttClientServices::DEFAULT_SERVER_URI : m_Services.serverUri;
    SetClientId("");
}

MqttClient::~MqttClient()
{
    {
        std::lock_guard<std::mutex> const control(m_ControlMutex);
        Stop();
    }
    bool hadHandle = false;
    {
        std::lock_guard<std::recursive_mutex> const lock(m_Mutex);
        hadHandle = !m_Sessions.empty();
        // Ended as a disable ends it: the broker's subscribers are told
        // "Disconnected". The library's own close on destroy sends a clean
        // DISCONNECT, which drops the will, so they would see no end at all.
        Disconnect();
        DestroyHandle();
    }
    // With its last handle the library stops its threads, but it waits only
    // until they say they stop, not until they have ended. A thread that
    // ends later, once the process has begun to exit, finds libcrypto's
    // at-exit clean-up done and leaves its thread state (error queue, random
    // generators) behind; one still in libcrypto meets that clean-up. So the
    // client is gone only once they have ended, their thread-exit clean-up
    // included.
    if (hadHandle) {
        auto const end = std::chrono::steady_clock::now() + LIBRARY_THREADS_END;
        while (LibraryThreadRuns()) {
            if (std::chrono::steady_clock::now() > end) {
                Info("MQTT Client: The client library's threads still run");
                break;
            }
            std::this_thread::sleep_for(LIBRARY_THREADS_LOOK);
        }
    }
}

// --- Settings -------------------------------------------------------------------

std::string MqttClient::GetClientId() const
{
    std::lock_guard<std::mutex> const lock(m_SettingsMutex);
    return m_ClientId;
}

std::string MqttClient::GetRobotName() const
{
    std::lock_guard<std::mutex> const lock(m_SettingsMutex);
    return m_RobotName;
}

std::string MqttClient::GetRobotOwner() const
{
    std::lock_guard<std::mutex> const lock(m_SettingsMutex);
    return m_RobotOwner;
}

std::string MqttClient::GetEncryptedCredentials() const
{
    std::lock_guard<std::mutex> const lock(m_SettingsMutex);
    return m_EncryptedCredentials;
}

bool MqttClient::AreCredentialsSet() const
{
    std::lock_guard<std::mutex> const lock(m_SettingsMutex);
    return !m_EncryptedCredentials.empty();
}

std::string MqttClient::GetBroker() const
{
    std::lock_guard<std::mutex> const lock(m_SettingsMutex);
    return m_ServerUri;
}

std::string MqttClient::GetCaFile() const
{
    std::lock_guard<std::mutex> const lock(m_SettingsMutex);
    return m_CaFile;
}

bool MqttClient::IsValidBroker(std::string const& uri)
{
    static constexpr std::string_view SCHEME = "ssl://";
    if (uri.size() > MAX_BROKER || !uri.starts_with(SCHEME)) {
        return false;
    }
    if (std::any_of(uri.begin(), uri.end(), [](char c) { return c <= ' ' || c == '"' || c == 0x7f; })) {
        return false;
    }
    std::string_view const address = std::string_view(uri).substr(SCHEME.size());
    std::size_t const colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size() || colon + 6 < address.size()) {
        return false;
    }
    std::string_view const port = address.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    int const number = std::stoi(std::string(port));
    return number >= 1 && number <= 65535 && address.substr(0, colon).find('/') == std::string_view::npos;
}

bool MqttClient::IsValidCaFile(std::string const& file)
{
    if (file.empty() || file.size() > MAX_CA_FILE ||
        std::any_of(file.begin(), file.end(), [](char c) { return c < ' ' || c == 0x7f; })) {
        return false;
    }
    std::filesystem::path const path(file);
    if (path.is_absolute()) {
        return false;
    }
    return std::none_of(path.begin(), path.end(), [](std::filesystem::path const& part) { return part == ".."; });
}

bool MqttClient::SetBroker(std::string const& uri)
{
    std::string const wanted = uri.empty() ? MqttClientServices::DEFAULT_SERVER_URI : uri;
    if (!IsValidBroker(wanted)) {
        Info("MQTT Client: Broker not changed, '%s' is no ssl://host:port address", wanted.substr(0, MAX_BROKER));
        return false;
    }
    {
        std::lock_guard<std::mutex> const lock(m_SettingsMutex);
        if (wanted == m_ServerUri) {
            return true;
        }
        m_ServerUri = wanted;
    }
    Info("MQTT Client: Broker set to %s", wanted);
    RequestSave();
    return true;
}

bool MqttClient::SetCaFile(std::string const& file)
{
    std::string const wanted = file.empty() ? DEFAULT_CA_FILE : file;
    if (!IsValidCaFile(wanted)) {
        Info("MQTT Client: CA file not changed, '%s' is no path inside the working directory",
             wanted.substr(0, MAX_CA_FILE));
        return false;
    }
    {
        std::lock_guard<std::mutex> const lock(m_SettingsMutex);
        if (wanted == m_CaFile) {
            return true;
        }
        m_CaFile = wanted;
    }
    Info("MQTT Client: CA file set to %s", wanted);
    RequestSave();
    return true;
}

void MqttClient::SetClientId(std::string const& id)
{
    {
        std::lock_guard<std::mutex> const lock(m_SettingsMutex);
        if (id == m_ClientId) {
            return;
        }
        if (id.find_first_of("/#+") != std::string::npos) {
            Info("MQTT Client: Could not set client ID '%s', invalid character", id);
            m_ClientId.clear();
        } else if (id.size() > MAX_CLIENT_ID) {
            Info("MQTT Client: Could not set client ID '%s', too long, will be truncated", id);
            m_ClientId = id.substr(0, MAX_CLIENT_ID);
        } else {
            m_ClientId = id;
        }
        if (m_ClientId.empty()) {
            std::string const device = DeviceId();
            if (device.size() > DEVICE_ID_PREFIX) {
                m_ClientId = device.substr(0, DEVICE_ID_PREFIX);
            }
        }
    }
    RequestSave();
}

void MqttClient::SetRobotName(std::string const& name)
{
    {
        std::lock_guard<std::mutex> const lock(m_SettingsMutex);
        if (name == m_RobotName) {
            return;
        }
        m_RobotName = name;
    }
    std::string const topic = [this] {
        std::lock_guard<std::recursive_mutex> const lock(m_Mutex);
        return m_TopicBase + MqttTopics::BasicsRobotName;
    }();
    PublishMessage(topic, name, 1, true);
    RequestSave();
}

void MqttClient::SetRobotOwner(std::string const& owner)
{
    {
        std::lock_guard<std::mutex> const lock(m_SettingsMutex);
        if (owner == m_RobotOwner) {
            return;
        }
        m_RobotOwner = owner;
    }
    std::string const topic = [this] {
        std::lock_guard<std::recursive_mutex> const lock(m_Mutex);
        return m_TopicBase + MqttTopics::BasicsRobotOwner;
    }();
    PublishMessage(topic, owner, 1, true);
    RequestSave();
}

void MqttClient::SetCameraEnvironment(std::string const& cameraName)
{
    if (cameraName != m_CameraEnvironment.GetCameraName()) {
        m_CameraEnvironment.SetCameraName(cameraName);
        RequestSave();
    }
}

void MqttClient::SetCameraWorkarea(std::string const& cameraName)
{
    if (cameraName != m_CameraWorkarea.GetCameraName()) {
        m_CameraWorkarea.SetCameraName(cameraName);
        RequestSave();
    }
}

void MqttClient::SetEncryptedCredentials(std::string const& text)
{
    {
        std::lock_guard<std::mutex> const lock(m_SettingsMutex);
        m_EncryptedCredentials = text;
    }
    NotifyStateChanged();
}

void MqttClient::ClearCredentials()
{
    {
        std::lock_guard<std::mutex> const control(m_ControlMutex);
        Disable();
        std::lock_guard<std::mutex> const lock(m_SettingsMutex);
        m_EncryptedCredentials.clear();
    }
    NotifyStateChanged();
    RequestSave();
}

void MqttClient::SetCredentials(std::string const& user, std::string const& password)
{
    switch (StoredCredentials::Check(user, password)) {
    case StoredCredentials::InputCheck::Valid:
        try {
            std::string const stored = StoredCredentials::Encrypt(user, password, DeviceId());
            {
                std::lock_guard<std::mutex> const lock(m_SettingsMutex);
                m_EncryptedCredentials = stored;
            }
            RequestSave();
        } catch (std::exception const& error) {
            ClearCredentials();
            Info("MQTT Client: Could not encrypt credentials: %s", std::string(error.what()));
        }
        return;
    case StoredCredentials::InputCheck::InvalidUserCharacter:
        Info("MQTT Client: Could not set username '%s', invalid character", user);
        break;
    case StoredCredentials::InputCheck::InvalidPassword:
        Info("MQTT Client: Could not set password, empty or holding a line feed");
        break;
    }
    ClearCredentials();
}

bool MqttClient::GetCredentials(std::string& user, std::string& password) const
{
    std::string reason;
    switch (StoredCredentials::Decrypt(GetEncryptedCredentials(), DeviceId(), user, password, reason)) {
    case StoredCredentials::ReadResult::Ok:
        return true;
    case StoredCredentials::ReadResult::NotSet:
        return false;
    case StoredCredentials::ReadResult::NotDecryptable:
        Info("MQTT Client: Could not decrypt credentials: %s", reason);
        return false;
    case StoredCredentials::ReadResult::NotParsable:
        Info("MQTT Client: Could not parse credentials");
        return false;
    }
    return false;
}

void MqttClient::SetEnabled(bool enable)
{
    {
        std::lock_guard<std::mutex> const control(m_ControlMutex);
        if (enable == m_Enabled.load()) {
            return;
        }
        if (enable) {
            m_Enabled = true;
            Connect();
            if (m_Enabled.load()) {
                Start();
            }
        } else {
            Disable();
        }
    }
    RequestSave();
}

void MqttClient::SetStateChanged(std::function<void()> stateChanged)
{
    std::lock_guard<std::mutex> const lock(m_CallbackMutex);
    m_StateChanged = std::move(stateChanged);
}

void MqttClient::SetSaveRequest(std::function<void()> save)
{
    std::lock_guard<std::mutex> const lock(m_CallbackMutex);
    m_SaveRequest = std::move(save);
}

void MqttClient::NotifyStateChanged()
{
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> const lock(m_CallbackMutex);
        call = m_StateChanged;
    }
    if (call) {
        call();
    }
}

void MqttClient::RequestSave()
{
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> const lock(m_CallbackMutex);
        call = m_SaveRequest;
    }
    if (call) {
        call();
    }
}

std::string MqttClient::DeviceId() const
{
    return m_Services.deviceId ? m_Services.deviceId() : DeviceIdentifier::Read();
}

std::chrono::steady_clock::time_point MqttClient::Now() const
{
    return m_Services.now ? m_Services.now() : std::chrono::steady_clock::now();
}

// --- Updater --------------------------------------------------------------------

// With m_ControlMutex held.
void MqttClient::Start()
{
    if (!m_Enabled.load()) {
        return;
    }
    if (m_Updater.joinable()) {
        m_Updater.join();
    }
    std::uint64_t const generation = ++m_Generation;
    m_Updater = std::thread([this, generation] { Updater(generation); });
}

// With m_ControlMutex held.
void MqttClient::Stop()
{
    {
        std::lock_guard<std::mutex> const wake(m_WakeMutex);
        ++m_Generation;
    }
    m_Wake.notify_all();
    if (m_Updater.joinable() && m_Updater.get_id() != std::this_thread::get_id()) {
        m_Updater.join();
    }
}

// With m_ControlMutex held.
void MqttClient::Disable()
{
    if (m_Enabled.load()) {
        m_Enabled = false;
        Stop();
        Disconnect();
    }
}

void MqttClient::Updater(std::uint64_t generation)
{
    bool wasConnected = true;
    std::chrono::steady_clock::time_point lastAttempt{};
    std::chrono::seconds retryDelay{0};
    auto const running = [this, generation] { return m_Enabled.load() && m_Generation.load() == generation; };
    while (running()) {
        std::chrono::steady_clock::time_point const now = Now();
        if (m_Connected.load()) {
            wasConnected = true;
            // A failure while reading the controller costs this pass only;
            // the updater goes on with the next one.
            bool basic = m_BasicDataDue.exchange(false);
            try {
                if (basic) {
                    SendBasicData();
                    basic = false;
                }
                SendData();
            } catch (std::exception const& e) {
                // Basic data that did not go out go with the next pass.
                if (basic) {
                    m_BasicDataDue = true;
                }
                Log::instance().addInternal(Logging::ERROR, "Cloud: Exception while collecting data: %s",
                                            std::string(e.what()));
            } catch (...) {
                // Whatever was thrown, it must not end the process.
                if (basic) {
                    m_BasicDataDue = true;
                }
                Log::addError("Cloud: Exception while collecting data: unknown exception");
            }
        } else if (wasConnected) {
            wasConnected = false;
            lastAttempt = now;
            retryDelay = FIRST_RETRY;
        } else if (now - lastAttempt > retryDelay) {
            if (retryDelay < LONGEST_RETRY) {
                retryDelay = std::min(2 * retryDelay, LONGEST_RETRY);
            }
            lastAttempt = now;
            Connect();
        }
        std::unique_lock<std::mutex> wake(m_WakeMutex);
        m_Wake.wait_for(wake, m_Services.passPeriod, [&running] { return !running(); });
    }
}

// --- Connection -----------------------------------------------------------------

void MqttClient::DestroyHandle()
{
    if (m_Client == nullptr) {
        return;
    }
    // Messages still under way on a live connection are let finish first,
    // for a bounded time: what the library drops with its handle is lost to
    // the broker and never freed.
    MQTTAsync_token* tokens = nullptr;
    if (MQTTAsync_isConnected(m_Client) != 0 && MQTTAsync_getPendingTokens(m_Client, &tokens) == MQTTASYNC_SUCCESS &&
        tokens != nullptr) {
        auto const end = std::chrono::steady_clock::now() + PENDING_END;
        for (MQTTAsync_token const* token = tokens; *token != -1; ++token) {
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 ||
                MQTTAsync_waitForCompletion(m_Client, *token, static_cast<unsigned long>(left.count())) !=
                    MQTTASYNC_SUCCESS) {
                Info("MQTT Client: Messages still under way are dropped");
                break;
            }
        }
        MQTTAsync_free(tokens);
    }
    MQTTAsync_destroy(&m_Client);
    m_Client = nullptr;
}

void MqttClient::Connect()
{
    std::lock_guard<std::recursive_mutex> const lock(m_Mutex);
    if (m_ConnectRequested) {
        Disconnect();
    }
    if (!m_Enabled.load()) {
        return;
    }
    std::filesystem::path const root = m_Services.rootPath ? m_Services.rootPath() : std::filesystem::path();
    std::string const caPath = (root / GetCaFile()).string();
    std::string const broker = GetBroker();
    std::error_code error;
    if (!std::filesystem::is_regular_file(caPath, error)) {
        Info("MQTT Client: Tried to connect but CA file '%s' does not exist", caPath);
        return;
    }
    if (!AreCredentialsSet()) {
        Info("MQTT Client: Tried to connect but credentials are not set");
        return;
    }
    std::string user;
    std::string password;
    if (!GetCredentials(user, password)) {
        Info("MQTT Client: Tried to connect but could not get credentials");
        return;
    }
    if (user.empty() || password.empty()) {
        Info("MQTT Client: Tried to connect but username or password is empty");
        return;
    }
    std::string const clientId = GetClientId();
    Info("MQTT Client: Connecting, username=%s, client ID=\"%s\", robot name=\"%s\" robot owner=\"%s\"", user, clientId,
         GetRobotName(), GetRobotOwner());
    if (clientId.empty()) {
        Info("MQTT Client: Could not connect, client ID not defined!");
        return;
    }

    // The previous handle goes first; its late callbacks carry an old session.
    DestroyHandle();
    m_Sessions.push_back(std::make_unique<Session>());
    m_Sessions.back()->client = this;
    m_Sessions.back()->id = ++m_SessionId;
    m_Sessions.back()->broker = broker;
    m_Sessions.back()->caFile = caPath;
    while (m_Sessions.size() > KEPT_SESSIONS) {
        m_Sessions.pop_front();
    }
    Session* const session = m_Sessions.back().get();

    int rc = MQTTAsync_create(&m_Client, broker.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    if (rc != MQTTASYNC_SUCCESS) {
        m_Client = nullptr;
        Info("MQTT Client: Could not connect, failed to create client: %s", MQTTAsync_strerror(rc));
        return;
    }
    rc = MQTTAsync_setCallbacks(m_Client, session, onConnectionLost, onMessageReceived, onMessageDelivered);
    if (rc != MQTTASYNC_SUCCESS) {
        Info("MQTT Client: Could not connect, failed to set callbacks: %s", MQTTAsync_strerror(rc));
        return;
    }
    if (!UpdateTopicBase()) {
        return;
    }
    m_WillTopic = m_TopicBase + MqttTopics::BasicsConnectionStatus;
    m_ConnectUser = user;
    m_ConnectPassword = password;

    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = m_WillTopic.c_str();
    will.message = "LostConnection";
    will.retained = 1;
    will.qos = 1;

    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    ssl.trustStore = caPath.c_str();
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    ssl.sslVersion = MQTT_SSL_VERSION_TLS_1_0;
    ssl.disableDefaultTrustStore = 1;
    ssl.ssl_error_cb = onTlsError;
    ssl.ssl_error_context = session;

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = 30;
    options.connectTimeout = 5;
    options.username = m_ConnectUser.c_str();
    options.password = m_ConnectPassword.c_str();
    options.will = &will;
    options.ssl = &ssl;
    options.onSuccess = onConnect;
    options.onFailure = onConnectFailure;
    options.context = session;
    rc = MQTTAsync_connect(m_Client, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        Info("MQTT Client: Failed to connect: %s", MQTTAsync_strerror(rc));
        return;
    }
    m_ConnectRequested = true;
}

void MqttClient::Disconnect()
{
    std::lock_guard<std::recursive_mutex> const lock(m_Mutex);
    if (!m_ConnectRequested) {
        return;
    }
    if (m_Connected.load()) {
        int const token = PublishMessage(m_TopicBase + MqttTopics::BasicsConnectionStatus, "Disconnected", 1, true);
        std::unique_lock<std::mutex> delivery(m_DeliveryMutex);
        bool const confirmed = m_DeliveryConfirmed.wait_for(delivery, DISCONNECT_CONFIRMATION, [this, token] {
            return std::find(m_Delivered.begin(), m_Delivered.end(), token) != m_Delivered.end();
        });
        if (!confirmed) {
            Info("MQTT Client: Disconnect message not confirmed");
        }
    }
    m_ConnectRequested = false;
    m_Connected = false;
    std::fill(m_ConnectPassword.begin(), m_ConnectPassword.end(), '\0');

    Session* const session = m_Sessions.empty() ? nullptr : m_Sessions.back().get();
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = DISCONNECT_TIMEOUT_MS;
    options.onSuccess = onDisconnect;
    options.onFailure = onDisconnectFailure;
    options.context = session;
    int const rc = MQTTAsync_disconnect(m_Client, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        Info("MQTT Client: Failed to disconnect: %s", MQTTAsync_strerror(rc));
        return;
    }
    // Disconnected only once the library says so: the handle may be
    // destroyed right after this returns. No callback takes m_Mutex.
    if (session != nullptr) {
        std::unique_lock<std::mutex> end(session->endLock);
        if (!session->endSignal.wait_for(end, DISCONNECT_END, [session] { return session->disconnectEnded; })) {
            Info("MQTT Client: Disconnect not ended after %d ms", static_cast<int>(DISCONNECT_END.count()));
        }
    }
}

// With m_Mutex held.
bool MqttClient::UpdateTopicBase()
{
    std::string user;
    std::string password;
    std::string const clientId = GetClientId();
    if (GetCredentials(user, password) && !user.empty() && !clientId.empty()) {
        m_TopicBase = "user/" + user + "/robot/" + clientId;
        TelemetryTopicNames();
        return true;
    }
    // Disabled without joining: this may run on the updater itself, which
    // then ends after its pass.
    if (m_Enabled.exchange(false)) {
        {
            std::lock_guard<std::mutex> const wake(m_WakeMutex);
            ++m_Generation;
        }
        m_Wake.notify_all();
        Disconnect();
    }
    return false;
}

int MqttClient::PublishMessage(std::string const& topic, unsigned char const* data, unsigned length, int qos,
                               bool retained)
{
    std::lock_guard<std::recursive_mutex> const lock(m_Mutex);
    if (!m_Connected.load() || m_Client == nullptr) {
        return -1;
    }
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = onSend;
    options.onFailure = onSendFailure;
    options.context = m_Sessions.back().get();
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<unsigned char*>(data);
    message.payloadlen = static_cast<int>(length);
    message.qos = qos;
    message.retained = retained ? 1 : 0;
    int const rc = MQTTAsync_sendMessage(m_Client, topic.c_str(), &message, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        Info("MQTT Client: Failed to publish message: %s", MQTTAsync_strerror(rc));
        return 0;
    }
    return options.token;
}

int MqttClient::PublishMessage(std::string const& topic, std::string const& payload, int qos, bool retained)
{
    return PublishMessage(topic, reinterpret_cast<unsigned char const*>(payload.data()),
                          static_cast<unsigned>(payload.size()), qos, retained);
}

void MqttClient::SendBasicData()
{
    if (!m_Connected.load()) {
        return;
    }
    std::string const base = [this] {
        std::lock_guard<std::recursive_mutex> const lock(m_Mutex);
        return m_TopicBase;
    }();
    PublishMessage(base + MqttTopics::BasicsRobotName, GetRobotName(), 1, false);
    PublishMessage(base + MqttTopics::BasicsRobotOwner, GetRobotOwner(), 1, false);
    PublishMessage(base + MqttTopics::BasicsConnectionStatus, "Connected", 1, false);
    PublishMessage(base + MqttTopics::BasicsSWVersion, "Corvane " + Version::GetSoftwareVersion(), 1, false);
    PublishMessage(base + MqttTopics::BasicsSWDeviceID, DeviceId(), 1, false);
    PublishMessage(base + MqttTopics::BasicsSWType, m_Services.robotType(), 1, false);
    PublishMessage(base + MqttTopics::BasicsModuleCount, m_Services.moduleCount(), 1, false);
    Info("MQTT Client: Basic data published");
}

// --- Library callbacks ----------------------------------------------------------

// The library may hold its own locks while it calls back: no callback takes
// m_Mutex, which is held around calls into the library. The basic data
// goes out from the updater's next pass.
void MqttClient::OnConnect()
{
    Info("MQTT-Client: Connected");
    m_BasicDataDue = true;
    m_Connected = true;
    NotifyStateChanged();
}

void MqttClient::OnConnectFailure(std::string const& broker, std::string const& reason)
{
    Info("MQTT-Client: Connect failed, broker %s: %s", broker, reason);
    m_Connected = false;
}

void MqttClient::OnConnectionLost()
{
    Info("MQTT-Client: Connection lost");
    m_Connected = false;
    NotifyStateChanged();
}

void MqttClient::OnDisconnect()
{
    Info("MQTT-Client: Disconnected");
    NotifyStateChanged();
}

void MqttClient::OnDisconnectFailure()
{
    Info("MQTT-Client: Disconnect failed");
    NotifyStateChanged();
}

void MqttClient::OnSendFailure() { Info("MQTT-Client: Send failed"); }

void MqttClient::OnMessageDelivered(int token)
{
    {
        std::lock_guard<std::mutex> const lock(m_DeliveryMutex);
        m_Delivered.push_back(token);
        while (m_Delivered.size() > KEPT_DELIVERIES) {
            m_Delivered.pop_front();
        }
    }
    m_DeliveryConfirmed.notify_all();
}

// --- Telemetry --------------------------------------------------------------------

// With m_Mutex held.
void MqttClient::TelemetryTopicNames()
{
    std::array<std::string const*, TELEMETRY_TOPICS> const suffixes{
        &MqttTopics::StatusCurrentCommandTopic,     &MqttTopics::StatusErrorCodesTopic,
        &MqttTopics::StatusErrorStringTopic,        &MqttTopics::StatusLastMessageTopic,
        &MqttTopics::StatusProgramRunningTopic,     &MqttTopics::StatusSubProgramsTopic,
        &MqttTopics::StatusTemperaturesPCBTopic,    &MqttTopics::StatisticsProgramStartsTopic,
        &MqttTopics::StatisticsUpTimeCompleteTopic, &MqttTopics::StatisticsUpTimeEnabledTopic,
        &MqttTopics::StatisticsUpTimeLastTopic,     &MqttTopics::StatisticsUpTimeMotionTopic};
    for (std::size_t i = 0; i < TELEMETRY_TOPICS; ++i) {
        m_TelemetryTopics[i] = m_TopicBase + *suffixes[i];
    }
    m_PictureTopics = {m_TopicBase + MqttTopics::ImageEnvironmentTopic, m_TopicBase + MqttTopics::ImageWorkareaTopic};
}

void MqttClient::SendData()
{
    if (m_Services.sample) {
        m_Services.sample(m_Sample);
    }
    m_FreshTelemetry.CollectData(m_Sample);
    std::chrono::steady_clock::time_point const now = Now();

    if (now - m_LastTelemetryTime > m_TelemetryPeriod || !(m_FreshTelemetry == m_LastTelemetry)) {
        m_LastTelemetryTime = now;
        m_LastTelemetry.swap(m_FreshTelemetry);
        TelemetryData const& t = m_LastTelemetry;
        std::array<std::string const*, TELEMETRY_TOPICS> const texts{
            &t.m_CurrentCommand, &t.m_ErrorCodes,    &t.m_ErrorString,     &t.m_LastMessage,
            &t.m_ProgramRunning, &t.m_SubPrograms,   &t.m_TemperaturesPCB, &t.m_ProgramStarts,
            &t.m_UpTimeComplete, &t.m_UpTimeEnabled, &t.m_UpTimeLast,      &t.m_UpTimeMotion};
        // The topic names belong to the current topic base, under its lock.
        std::lock_guard<std::recursive_mutex> const lock(m_Mutex);
        for (std::size_t i = 0; i < TELEMETRY_TOPICS; ++i) {
            PublishMessage(m_TelemetryTopics[i], *texts[i], 0, false);
        }
    }

    std::size_t picture = 0;
    for (CameraData* camera : {&m_CameraEnvironment, &m_CameraWorkarea}) {
        std::size_t const index = picture++;
        // A picture is taken and encoded outside the client's lock.
        if (now - camera->m_LastPublication > m_PicturePeriod && camera->CollectData()) {
            camera->m_LastPublication = now;
            std::lock_guard<std::recursive_mutex> const lock(m_Mutex);
            if (camera->m_HasPicture) {
                PublishMessage(m_PictureTopics[index], camera->m_Picture.data(),
                               static_cast<unsigned>(camera->m_Picture.size()), 0, false);
            } else {
                PublishMessage(m_PictureTopics[index], nullptr, 0, 0, false);
            }
        }
    }
}

} // namespace Corvane::Cloud
