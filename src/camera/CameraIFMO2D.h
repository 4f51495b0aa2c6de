#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "camera/CameraInterface.h"
#include "camera/IFMO2DReceiver.h"
#include "camera/TcpClient.h"
#include "foundation/Matrix44.h"

namespace Corvane::Camera {

// The camera kind "IFMO2D": a client of an O2D200 or O2D500 vision sensor.
// Its reader thread keeps the connection, asks for device information until
// the model is known, for a picture every second with image output on, and
// turns result messages into target poses (image coordinates through the
// camera transform, or robot coordinates as reported) and pictures into the
// latest image.
//
// Every request is sent by the reader thread: a trigger (program commands on
// the control cycle, CRI clients) sets the fail state, marks a trigger
// pending and wakes the reader; it never blocks.
class CameraIFMO2D : public CameraInterface, private IFMO2DSink {
public:
    using CameraModel = IFMO2DModel;
    static std::string const TYPE_ID;
    static constexpr int TICKET_TRIGGER = 1000;
    static constexpr int TICKET_KEEPALIVE = 1001;
    static constexpr int TICKET_PICTURE = 1002;
    static constexpr int TICKET_DEVICE_INFO = 1003;
    static constexpr int MESSAGE_READ = 128;
    static constexpr int IMAGE_READ_MAX = 8192;

    // The intervals of the reader thread (steady clock).
    struct Timing {
        std::chrono::milliseconds receiveTimeout{5000};
        std::chrono::milliseconds keepaliveIdleTime{3000};
        // Least time between two keep-alive requests.
        std::chrono::milliseconds keepaliveInterval{1000};
        std::chrono::milliseconds pictureInterval{1000};
        std::chrono::milliseconds deviceInfoInterval{2000};
        std::chrono::milliseconds connectionTimeout{5000};
        std::chrono::milliseconds retryWait{5000};
        std::chrono::milliseconds pollWait{100};
    };

    explicit CameraIFMO2D(std::string const& name);
    CameraIFMO2D(std::string const& name, Timing timing);
    ~CameraIFMO2D() override;

    void Start() override;
    void Stop() override;
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const override;
    int Read(tinyxml2::XMLElement const& element) override;
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument& document) const override;
    void TriggerImageRecognition() override;
    CameraSettings GetSettings() const override;
    void ApplySettings(CameraSettings const& settings) override;
    int GetStatus() const override;

    // The request bytes: "<ticket>L<length, 9 digits>\r\n<ticket><content>\r\n";
    // empty for a ticket outside 1000 to 9999.
    static std::string FrameMessage(int ticket, std::string const& content);
    // Frames and sends one request (reader thread); dropped while not
    // connected.
    void SendMessage(int ticket, std::string const& content);

    void SetAddress(std::string ip, int port);
    // Coordinate type 1: the sensor reports robot coordinates.
    void SetGeometry(int coordinateType, double scaleX, double scaleY, DataTypes::Vector3 origin,
                     DataTypes::Vector3 look, DataTypes::Vector3 up, double zDistance);
    CameraModel GetModel() const { return m_Model.load(); }
    CameraModel GetProtocolVersion() const { return m_ProtocolVersion.load(); }
    int ResolutionX() const { return m_Model.load() == CameraModel::O2D500 ? 1280 : 640; }
    int ResolutionY() const { return m_Model.load() == CameraModel::O2D500 ? 960 : 480; }
    void PrintConfig() const;
    // Builds the camera transform; std::invalid_argument for a zero vector.
    void CreateTransferMatrix();

    // The result states (also used by the receiver through its sink).
    void SetCameraResultPass(int x, int y, double angle, int model);
    void SetCameraResultPass(DataTypes::Vector3 const& position, double angle, int model);
    void SetCameraResultFail();
    void SetCameraResultError();

private:
    using Clock = std::chrono::steady_clock;

    // IFMO2DSink
    void ResultPass(int x, int y, double angle, int model) override { SetCameraResultPass(x, y, angle, model); }
    void ResultPass(DataTypes::Vector3 const& position, double angle, int model) override
    {
        SetCameraResultPass(position, angle, model);
    }
    void ResultFail() override { SetCameraResultFail(); }
    void ResultError() override { SetCameraResultError(); }
    void ProtocolVersion(CameraModel format) override;
    void Model(CameraModel model) override;
    CameraModel CurrentModel() const override { return m_Model.load(); }
    bool ImageOutput() const override { return m_ImageEnabled.load(); }
    void Image(std::shared_ptr<Imaging::Image const> image) override { SetImage(std::move(image)); }
    std::string const& SinkName() const override { return m_Name; }

    static void ThreadMainLoop(void* camera);
    void MainLoop();
    void RunConnection();
    void Pass(Clock::time_point connected, bool& end);
    void StoreResult(DataTypes::Vector3 const& position, double angle, int model, bool valid);
    bool Pause(std::chrono::milliseconds duration);
    bool KeepRunning() const { return m_ReaderRunning.load() && m_Active.load(); }
    Clock::time_point LastReceive() const { return Clock::time_point(Clock::duration(m_LastReceive.load())); }

    Timing const m_Timing;
    mutable std::mutex m_SettingsMutex;
    std::string m_IP;
    int m_Port = 0;
    int m_CoordinateType = 0;
    double m_ScaleX = 1;
    double m_ScaleY = 1;
    DataTypes::Vector3 m_Origin{0, 0, 0};
    DataTypes::Vector3 m_Look{0, 0, 0};
    DataTypes::Vector3 m_Up{0, 0, 0};
    double m_ZDistance = 0;

    std::atomic<bool> m_ReaderRunning{false};
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_TriggerPending{false};
    TcpClient m_Client;
    bool m_TransferMatrixValid = false;
    DataTypes::Matrix44 m_TransferMatrix;

    mutable std::mutex m_ResultMutex;
    DataTypes::Vector3 m_ResultPosition{0, 0, 0};
    double m_ResultAngle = 0;
    int m_ResultModel = -1;
    bool m_ResultValid = false;

    std::atomic<CameraModel> m_Model{CameraModel::Unrecognised};
    std::atomic<CameraModel> m_ProtocolVersion{CameraModel::O2D200};
    std::atomic<Clock::rep> m_LastReceive;
    Clock::time_point m_LastKeepalive;
    Clock::time_point m_LastPictureRequest;
    Clock::time_point m_LastDeviceInfoRequest;

    IFMO2DReceiver m_Receiver;
    std::thread m_Thread;
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
};

} // namespace Corvane::Camera
