#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "camera/BinPickingFraming.h"
#include "camera/CameraInterface.h"
#include "foundation/Matrix44.h"

namespace Corvane::Camera {

// The camera kind "SolutionBinPicking": a client of a bin-picking vision
// system over TCP. Its connection thread sends "REQUEST", cuts the answer
// into "0000start" ... "stop" messages and takes from each a result (model
// number and rotation angle) and, with images enabled, the 8-bit palette BMP
// the message may carry as the latest image. It never encodes images for
// CRI clients and ignores triggers: the system answers every request.
class CameraBinPicking : public CameraInterface {
public:
    static std::string const TYPE_ID;
    static constexpr char const* REQUEST = "REQUEST";
    static constexpr unsigned RECEIVE_SIZE = 8192;

    // The intervals of the connection thread (steady clock).
    struct Timing {
        // Pause after a failed connection attempt.
        std::chrono::milliseconds retryWait{5000};
        // One wait for data; POLLS of them per request.
        std::chrono::milliseconds pollWait{100};
        int polls = 10;
        // No data for longer than this ends the connection.
        std::chrono::milliseconds dataTimeout{4000};
    };

    // What one message says.
    struct Message {
        bool valid = false;
        // "PASS" with fields that cannot be read: no result at all.
        bool garbage = false;
        int model = -1;
        double angle = 0;
        // An image block was found; imageOffset and imageLength lie within
        // the buffered bytes unless imageError says why not.
        bool image = false;
        unsigned imageOffset = 0;
        unsigned imageLength = 0;
        std::string imageError;
    };

    explicit CameraBinPicking(std::string const& name);
    CameraBinPicking(std::string const& name, Timing timing);
    ~CameraBinPicking() override;

    void Start() override;
    void Stop() override;
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& model) const override;
    int Read(tinyxml2::XMLElement const& element) override;
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument& document) const override;
    CameraSettings GetSettings() const override;
    void ApplySettings(CameraSettings const& settings) override;
    int GetStatus() const override;

    void PrintConfig() const;
    // Evaluates the message at the start of buffer (buffered bytes there;
    // stopOffset is where its "stop" is): stores the result and, with
    // images enabled, its picture.
    void ParseMessage(char const* buffer, unsigned buffered, unsigned stopOffset);
    // The reading of one message's text window (the first 128 buffered
    // bytes); every offset it yields lies within the buffered bytes.
    static Message ParseText(char const* buffer, unsigned buffered);
    static int Find(char const* data, unsigned length, std::string const& pattern);

    // Settings (the CRI configuration command sets them field by field).
    void SetAddress(std::string ip, int port);
    void SetFrame(DataTypes::Vector3 origin, DataTypes::Vector3 look, DataTypes::Vector3 up, double zDistance);
    bool IsConnected() const { return m_Connected.load(); }

private:
    static void ThreadMainLoop(void* camera);
    void MainLoop();
    bool BuildTransferMatrix();
    void RunConnection(class TcpClient& client);
    // Sleeps for duration unless Stop comes first; false when stopping.
    bool Pause(std::chrono::milliseconds duration);
    bool KeepRunning() const { return m_Running.load() && m_Active.load(); }

    Timing const m_Timing;
    std::string m_IP;
    int m_Port = 0;
    DataTypes::Vector3 m_Origin{0, 0, 0};
    DataTypes::Vector3 m_Look{0, 0, 0};
    DataTypes::Vector3 m_Up{0, 0, 0};
    double m_ZDistance = 0;
    std::atomic<bool> m_Connected{false};
    bool m_TransferMatrixValid = false;
    DataTypes::Matrix44 m_TransferMatrix;

    // The result, written by the connection thread and read by any thread;
    // held only to copy the three values.
    mutable std::mutex m_ResultMutex;
    double m_Angle = 0;
    int m_Model = -1;
    bool m_ResultValid = false;

    // The settings are shown (configuration lines, project file) while the
    // thread may rewrite the frame vectors once.
    mutable std::mutex m_SettingsMutex;

    BinPickingFraming m_Framing;
    std::thread m_Thread;
    std::mutex m_WakeMutex;
    std::condition_variable m_Wake;
};

} // namespace Corvane::Camera
