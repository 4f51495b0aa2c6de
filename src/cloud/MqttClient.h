#pragma once

#include <array>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <MQTTAsync.h>

#include "cloud/CameraData.h"
#include "cloud/MqttClientServices.h"
#include "cloud/TelemetryData.h"

namespace Corvane {
class RobotOperations;
}

namespace Corvane::Cloud {

// The controller's link to the cloud service: an MQTT client over TLS (Paho
// asynchronous client) that only publishes, below the topic base
// "user/<user name>/robot/<client identifier>". While enabled, its own
// updater thread publishes telemetry and pictures (SendData) every pass
// while connected, and reconnects with growing delays (15, 30, then 60 s)
// while not. The broker keeps the retained will "LostConnection" on
// "/Basics/ConnectionStatus" for a client that vanishes.
//
// Threads: setters and getters from any thread; the library's callbacks on
// its own threads. m_Mutex (recursive) serialises connecting, disconnecting
// and publishing, and is held around calls into the library; the callbacks
// never take it (the library may call them with its own locks held), so
// the basic data of a new connection goes out from the updater's next pass.
// The settings texts have their own leaf lock. Every
// connection attempt gets a new library handle; the previous one is
// disconnected and destroyed first, and callbacks that still arrive for an
// older handle are ignored. The destructor returns once the library's
// threads have ended (at most a few seconds).
class MqttClient {
public:
    explicit MqttClient(std::shared_ptr<RobotOperations> robotMaster, MqttClientServices services = {});
    ~MqttClient();
    MqttClient(MqttClient const&) = delete;
    MqttClient& operator=(MqttClient const&) = delete;

    bool IsConnected() const { return m_Connected.load(); }
    bool IsEnabled() const { return m_Enabled.load(); }
    std::string GetClientId() const;
    std::string GetRobotName() const;
    std::string GetRobotOwner() const;
    std::string GetEncryptedCredentials() const;
    std::string GetCameraEnvironment() const { return m_CameraEnvironment.GetCameraName(); }
    std::string GetCameraWorkarea() const { return m_CameraWorkarea.GetCameraName(); }
    bool AreCredentialsSet() const;
    // The broker ("ssl://host:port") and the CA file that verifies it (a
    // path relative to the working directory); both take effect with the
    // next connection attempt.
    std::string GetBroker() const;
    std::string GetCaFile() const;
    // False (logged, nothing changed) for a broker that is no
    // "ssl://host:port" with a port from 1 to 65535, or a CA file that is
    // absolute or leaves the working directory. Empty: the default.
    bool SetBroker(std::string const& uri);
    bool SetCaFile(std::string const& file);
    static bool IsValidBroker(std::string const& uri);
    static bool IsValidCaFile(std::string const& file);
    static constexpr char const* DEFAULT_CA_FILE = "ISRG_Root_X1.pem";

    void SetClientId(std::string const& id);
    void SetRobotName(std::string const& name);
    void SetRobotOwner(std::string const& owner);
    void SetCameraEnvironment(std::string const& cameraName);
    void SetCameraWorkarea(std::string const& cameraName);
    // Stores a credentials text as the project keeps it, unchecked.
    void SetEncryptedCredentials(std::string const& text);
    void ClearCredentials();
    // Encrypts user name and password; bad input (a '/', '#', '+' or line
    // feed in the user name, an empty password or one with a line feed)
    // disables the client and clears the credentials.
    void SetCredentials(std::string const& user, std::string const& password);
    // False (logged, except when nothing is stored) when nothing is stored
    // or the stored text does not decrypt and parse with this device's key.
    bool GetCredentials(std::string& user, std::string& password) const;
    void SetEnabled(bool enable);

    // Called after every change CRI clients show (connection, credentials);
    // on the thread that caused it.
    void SetStateChanged(std::function<void()> stateChanged);
    // Called after a setting changed, to queue a project save.
    void SetSaveRequest(std::function<void()> save);

    // Returns the delivery token, 0 when the library refused the message,
    // -1 when not connected (nothing logged).
    int PublishMessage(std::string const& topic, unsigned char const* data, unsigned length, int qos, bool retained);
    int PublishMessage(std::string const& topic, std::string const& payload, int qos, bool retained);

    // One telemetry and picture pass (the updater's work while connected).
    void SendData();

    // Library callbacks, through the free functions of the .cpp.
    void OnConnect();
    // reason: the library's, or the TLS layer's when it had one.
    void OnConnectFailure(std::string const& broker, std::string const& reason);
    void OnConnectionLost();
    void OnDisconnect();
    void OnDisconnectFailure();
    void OnSendFailure();
    void OnMessageDelivered(int token);

    // One library handle's callbacks carry its session; those of an older
    // session are ignored.
    struct Session {
        MqttClient* client;
        std::uint64_t id;
        std::string broker; // the broker this handle connects to
        std::string caFile; // the CA file it trusts
        // The TLS layer's first error text of this handle's attempt.
        std::mutex tlsLock;
        std::string tlsError;
        // Set once the library ended this handle's disconnect, either way.
        std::mutex endLock;
        std::condition_variable endSignal;
        bool disconnectEnded = false;
    };
    bool IsCurrent(Session const* session) const { return session->id == m_SessionId.load(); }

private:
    void Connect();
    void Disconnect();
    bool UpdateTopicBase();
    void SendBasicData();
    void Start();
    void Stop();
    void Disable();
    void Updater(std::uint64_t generation);
    void DestroyHandle();
    std::string DeviceId() const;
    std::chrono::steady_clock::time_point Now() const;
    void NotifyStateChanged();
    void RequestSave();

    std::shared_ptr<RobotOperations> m_RobotMaster;
    MqttClientServices m_Services;

    // The full topic names of one telemetry pass, in publishing order, built
    // when the topic base changes (TelemetryTopicNames).
    static constexpr std::size_t TELEMETRY_TOPICS = 12;
    void TelemetryTopicNames();

    // Guarded by m_Mutex.
    std::string m_TopicBase;
    std::array<std::string, TELEMETRY_TOPICS> m_TelemetryTopics;
    std::array<std::string, 2> m_PictureTopics;
    std::string m_WillTopic;
    std::string m_ConnectUser;
    std::string m_ConnectPassword;
    MQTTAsync m_Client = nullptr;
    bool m_ConnectRequested = false;
    std::deque<std::unique_ptr<Session>> m_Sessions;
    mutable std::recursive_mutex m_Mutex;

    // The updater's own.
    TelemetrySample m_Sample;
    TelemetryData m_LastTelemetry;
    // Formatted into every pass and swapped with m_LastTelemetry when it is
    // published, so the texts keep their buffers from pass to pass.
    TelemetryData m_FreshTelemetry;
    std::chrono::steady_clock::time_point m_LastTelemetryTime;
    std::chrono::seconds m_TelemetryPeriod{5};
    std::chrono::seconds m_PicturePeriod{2};
    CameraData m_CameraEnvironment;
    CameraData m_CameraWorkarea;

    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_BasicDataDue{false};
    std::atomic<bool> m_Enabled{false};
    std::atomic<std::uint64_t> m_Generation{0};
    std::atomic<std::uint64_t> m_SessionId{0};

    // Settings texts.
    mutable std::mutex m_SettingsMutex;
    std::string m_EncryptedCredentials;
    std::string m_ClientId = "na";
    std::string m_RobotName;
    std::string m_RobotOwner;
    std::string m_ServerUri;
    std::string m_CaFile = DEFAULT_CA_FILE;

    // Delivery tokens the broker confirmed lately (Disconnect waits for one).
    std::mutex m_DeliveryMutex;
    std::condition_variable m_DeliveryConfirmed;
    std::deque<int> m_Delivered;

    mutable std::mutex m_CallbackMutex;
    std::function<void()> m_StateChanged;
    std::function<void()> m_SaveRequest;

    // Starting and stopping the updater.
    std::mutex m_ControlMutex;
    std::thread m_Updater;
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
};

} // namespace Corvane::Cloud
