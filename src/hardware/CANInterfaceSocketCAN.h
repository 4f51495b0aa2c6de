#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include <linux/can.h>

#include "hardware/CANInterface.h"
#include "hardware/RepeatedFailureLog.h"

namespace Corvane::Hardware {

// The CAN interface on a Linux SocketCAN device ("can0"): a raw socket read
// by a thread of its own that hands every frame to ConsumeReceivedMessage.
class CANInterfaceSocketCAN : public CANInterface {
public:
    // Opens the bus socket and returns its descriptor; throws
    // std::runtime_error with the reason when it cannot.
    using SocketOpener = std::function<int()>;

    // The real opener: a raw CAN socket bound to the named interface.
    static int OpenCanSocket(std::string const& interfaceName);

    // The reader's wait after `failures` read failures in a row: 10 ms
    // doubling up to 1 s.
    static std::chrono::milliseconds ReadFailureBackoff(int failures);

    // The opener defaults to OpenCanSocket("can0").
    explicit CANInterfaceSocketCAN(unsigned tableSize = 2048, SocketOpener opener = {}, Clock clock = {});
    ~CANInterfaceSocketCAN() override;

    // Stops the read thread, which closes the socket, and joins it. Returns
    // at once when closed; from a receive hook it only requests the stop.
    void Disconnect() override;
    // Refuses frames at once and wakes the read thread, which closes the
    // socket and ends; takes no lock and joins nothing. The next Connect,
    // Disconnect or the destructor joins the thread.
    void RequestDisconnect() override;
    bool IsConnected() const override;
    // Sends one frame without waiting; a failure is logged (with repeat
    // suppression) and dumped. A negative identifier throws std::out_of_range
    // "CAN ID out of range", a length outside 0..8 "invalid CAN message
    // length"; nothing is sent then. Nothing happens while closed.
    void WriteMessage(CanId id, int length, std::uint8_t const* data) override;
    bool ConnectInternal() override;
    // The C library's text of an errno.
    std::string TranslateErrorCode(int errorCode) const override;
    using CANInterface::WriteMessage;

    // A received frame as a message stamped `time`. An identifier word with
    // the top bit set (an extended frame) throws std::out_of_range "CAN ID
    // out of range", a length above 8 "invalid CAN message length".
    CanMessage ToCanMessage(can_frame const& frame, TimePoint const& time) const;

    // Error frames (identifier flagged CAN_ERR_FLAG; OpenCanSocket subscribes
    // to bus-off, controller and restart reports). Bus-off makes the bus
    // dead: the reader logs it at ERROR and ends, and the interface counts as
    // closed until the next connect (after the controller's restart). An
    // error passive controller still takes part in the bus: it is counted
    // (ErrorPassiveCount) and logged as a warning, as the others are.
    static bool IsDeadBusErrorFrame(can_frame const& frame);
    static bool IsErrorPassiveFrame(can_frame const& frame);
    // Error passive reports received since the interface was made.
    std::uint64_t ErrorPassiveCount() const override { return m_ErrorPassiveCount.load(); }
    // The error frame's report in words, e.g. "bus off" or "receive error
    // warning".
    static std::string ErrorFrameText(can_frame const& frame);

    // After a bus-off the controller restarts itself (the interface's
    // restart-ms) or is restarted by hand: a connect sooner than this after
    // the bus-off is refused (logged), so the bus is not reopened on a
    // controller still off.
    static constexpr std::chrono::milliseconds BUS_OFF_RECONNECT_AFTER{1000};

private:
    std::atomic<std::uint64_t> m_ErrorPassiveCount{0};
    // When the last bus-off was read (the clock's count), and whether a
    // connect has not yet waited for it.
    std::atomic<std::int64_t> m_BusOffAt{0};
    std::atomic<bool> m_BusOffPending{false};
    void ThreadReadLoop();
    void WakeReader();
    // Waits up to `wait` or until a stop is requested.
    void WaitForStop(std::chrono::milliseconds wait);
    void CloseSocket();

    SocketOpener m_Opener;
    std::atomic<bool> m_StopRequested{true};
    std::atomic<bool> m_Connected{false};
    std::atomic<int> m_Socket{-1};
    // Wakes the read thread for a stop request.
    int m_WakeFd = -1;
    // Writers hold it shared while they use the socket; closing takes it
    // exclusively, so no write ever goes to a closed or reused descriptor.
    std::shared_mutex m_SocketLock;
    // Serialises Connect and Disconnect.
    std::mutex m_LifecycleLock;
    RepeatedFailureLog m_WriteFailures;
    std::thread m_ReadThread;
    std::atomic<std::thread::id> m_ReaderId{};
};

} // namespace Corvane::Hardware
