/*
 * Reads and writes CAN frames through a raw Linux socket. ConnectInternal opens the socket and
 * starts one reader thread, which polls the socket together with an eventfd, passes good frames to
 * ConsumeReceivedMessage and closes the socket when it ends. Stopping means setting
 * m_StopRequested and writing to the eventfd; Disconnect also joins the thread. m_LifecycleLock
 * orders connecting against disconnecting, while m_SocketLock keeps the descriptor open during a
 * send. A bus-off report ends the reader and holds back reconnecting for a while.
 */
#include "hardware/CANInterfaceSocketCAN.h"

#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "foundation/Log.h"

namespace Corvane::Hardware {

namespace {

// Longest time the reader sleeps before it looks at the stop flag again, even without a wake-up.
constexpr int POLL_TIMEOUT_MS = 250;

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// Logs a failure as its suppression allows: the text, or the text with the
// repeat count.
void LogRepeated(RepeatedFailureLog& failures, int error, Logging::LogLevel level, std::string const& text)
{
    int count = 0;
    switch (failures.Failure(error, count)) {
    case RepeatedFailureLog::Line::Full:
        Log::instance().addInternal(level, text);
        break;
    case RepeatedFailureLog::Line::WithCount:
        Log::instance().addInternal(level, text + " (" + std::to_string(count) + ")");
        break;
    case RepeatedFailureLog::Line::None:
        break;
    }
}

} // namespace

// The wait doubles with each failure in a row: 10 ms after the first, 20 after the second, 640
// after the seventh. The eighth would give 1280 and is cut to 1000, as are later ones. Limiting
// the doublings also keeps the shift in range.
std::chrono::milliseconds CANInterfaceSocketCAN::ReadFailureBackoff(int failures)
{
    if (failures <= 0) {
        return std::chrono::milliseconds(0);
    }
    int const doublings = std::min(failures - 1, 7); // 10 ms * 2^7 = 1280 ms
    return std::min(std::chrono::milliseconds(10 << doublings), std::chrono::milliseconds(1000));
}

// The caller owns the returned descriptor. Each failure after the socket exists closes it before
// throwing.
int CANInterfaceSocketCAN::OpenCanSocket(std::string const& interfaceName)
{
    int const fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        throw std::runtime_error("Could not create socket: " + ErrnoText(errno));
    }
    ifreq request{};
    // Copies at most IFNAMSIZ - 1 characters into a zeroed struct, so the name stays terminated; a
    // longer one is cut.
    std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFINDEX, &request) < 0) {
        // Saved first, because close may overwrite errno.
        int const error = errno;
        ::close(fd);
        throw std::runtime_error("Could not find CAN interface " + interfaceName + ": " + ErrnoText(error));
    }
    // The controller reports bus-off and its own error states as error
    // frames, which the reader turns into a dead bus.
    can_err_mask_t const errors = CAN_ERR_BUSOFF | CAN_ERR_CRTL | CAN_ERR_RESTARTED;
    if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) < 0) {
        int const error = errno;
        ::close(fd);
        throw std::runtime_error("Could not subscribe to CAN error frames: " + ErrnoText(error));
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = request.ifr_ifindex;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        int const error = errno;
        ::close(fd);
        throw std::runtime_error("Could not bind CAN socket: " + ErrnoText(error));
    }
    return fd;
}

CANInterfaceSocketCAN::CANInterfaceSocketCAN(unsigned tableSize, SocketOpener opener, Clock clock)
    : CANInterface(tableSize, std::move(clock)),
      m_Opener(opener ? std::move(opener) : SocketOpener([] { return OpenCanSocket("can0"); }))
{
    // Non-blocking, so that draining it in ConnectInternal ends once it is empty and a wake-up
    // does not block the caller.
    m_WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_WakeFd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

CANInterfaceSocketCAN::~CANInterfaceSocketCAN()
{
    Disconnect();
    std::lock_guard<std::mutex> const lock(m_LifecycleLock);
    if (m_ReadThread.joinable()) {
        m_ReadThread.join();
    }
    // The reader normally closed the socket on its way out; this then finds -1 and does nothing.
    CloseSocket();
    ::close(m_WakeFd);
}

bool CANInterfaceSocketCAN::IsConnected() const
{
    return m_Connected.load();
}

std::string CANInterfaceSocketCAN::TranslateErrorCode(int errorCode) const
{
    return ErrnoText(errorCode);
}

bool CANInterfaceSocketCAN::ConnectInternal()
{
    // A unique_lock because it is released before the greeting is sent.
    std::unique_lock<std::mutex> lock(m_LifecycleLock);
    if (m_Connected.load()) {
        Log::instance().addInternal(Logging::WARN, "Tried to connect to CAN bus but already connected");
        return true;
    }
    // After a bus-off, connecting is refused until BUS_OFF_RECONNECT_AFTER has passed since the
    // report. The mark is then dropped, so an attempt that fails later can be repeated at once.
    if (m_BusOffPending.load()) {
        auto const since = Now() - TimePoint(TimePoint::duration(m_BusOffAt.load()));
        if (since < BUS_OFF_RECONNECT_AFTER) {
            Log::instance().addInternal(
                Logging::WARN, "SocketCAN: bus off %lld ms ago, not reconnected before the controller's restart (%lld ms)",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()),
                static_cast<long long>(BUS_OFF_RECONNECT_AFTER.count()));
            return false;
        }
        m_BusOffPending.store(false);
    }
    Log::instance().addInternal(Logging::INFO, "....... SocketCAN connecting ......");
    try {
        // A reader that stopped by itself (see Disconnect) is finished.
        if (m_ReadThread.joinable()) {
            m_ReadThread.join();
        }
        // An opener that throws ends in the handlers below: the failure is logged and the result
        // is false.
        int const fd = m_Opener();
        {
            std::unique_lock<std::shared_mutex> const socketLock(m_SocketLock);
            m_Socket.store(fd);
        }
        // Cleared before the thread exists, so a Disconnect right after
        // this connect is never lost.
        m_StopRequested.store(false);
        std::uint64_t drained = 0;
        // Takes away wake-ups left from an earlier stop. One left over would keep the eventfd
        // readable, and the new reader's poll would return at once on every turn.
        while (::read(m_WakeFd, &drained, sizeof drained) > 0) {
        }
        try {
            m_ReadThread = std::thread([this] { ThreadReadLoop(); });
        } catch (...) {
            // Without a reader nobody else would close the descriptor just stored.
            CloseSocket();
            throw;
        }
        m_Connected.store(true);
        Log::instance().addInternal(Logging::INFO, "Connected to CAN module via SocketCAN...");
        lock.unlock();
        std::uint8_t const greeting[8] = {0x42, 0x43, 0, 0, 0, 0, 0, 0};
        WriteMessage(CanId(0x10), 8, greeting);
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Could not connect to CAN module via SocketCAN! (1): %s", e.what());
    } catch (...) {
        Log::instance().addInternal(Logging::ERROR, "Could NOT connect to CAN module via SocketCAN! (3)");
    }
    return m_Connected.load();
}

void CANInterfaceSocketCAN::Disconnect()
{
    // The reader cannot join itself. This is tested before the lock is taken, because another
    // thread may hold the lock while it joins this reader, and both would then wait forever.
    if (m_ReaderId.load() == std::this_thread::get_id()) {
        // From a receive hook: the thread ends by itself.
        RequestDisconnect();
        return;
    }
    std::lock_guard<std::mutex> const lock(m_LifecycleLock);
    // Looks at the thread too: after RequestDisconnect or a bus-off the flag is already false, but
    // the thread still has to be joined.
    if (!m_Connected.load() && !m_ReadThread.joinable()) {
        return;
    }
    RequestDisconnect();
    if (m_ReadThread.joinable()) {
        m_ReadThread.join();
    }
}

void CANInterfaceSocketCAN::RequestDisconnect()
{
    // Set before the wake-up, so the woken reader finds it. No lock is taken here, which lets the
    // control cycle and the receive hooks call this.
    m_StopRequested.store(true);
    m_Connected.store(false);
    WakeReader();
}

void CANInterfaceSocketCAN::WakeReader()
{
    std::uint64_t const one = 1;
    // The result may be ignored, since the reader also sees the stop flag when its poll times out.
    [[maybe_unused]] auto const written = ::write(m_WakeFd, &one, sizeof one);
}

void CANInterfaceSocketCAN::WaitForStop(std::chrono::milliseconds wait)
{
    pollfd wake{m_WakeFd, POLLIN, 0};
    auto const deadline = std::chrono::steady_clock::now() + wait;
    // Loops because poll can return early, for instance on a signal; the fixed deadline keeps the
    // total wait from growing. It runs on the steady clock, not on the clock given to the
    // interface.
    while (!m_StopRequested.load()) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        ::poll(&wake, 1, static_cast<int>(left.count()));
    }
}

void CANInterfaceSocketCAN::CloseSocket()
{
    // Waits for senders holding the shared lock, so the descriptor number cannot be closed, and
    // perhaps reused, in the middle of a send.
    std::unique_lock<std::shared_mutex> const socketLock(m_SocketLock);
    // The exchange makes repeated calls harmless: the second gets -1.
    int const fd = m_Socket.exchange(-1);
    if (fd >= 0) {
        ::close(fd);
    }
}

bool CANInterfaceSocketCAN::IsDeadBusErrorFrame(can_frame const& frame)
{
    // Without CAN_ERR_FLAG the bus-off bit is just part of an ordinary identifier, so both are
    // needed.
    return (frame.can_id & CAN_ERR_FLAG) != 0 && (frame.can_id & CAN_ERR_BUSOFF) != 0;
}

bool CANInterfaceSocketCAN::IsErrorPassiveFrame(can_frame const& frame)
{
    std::uint8_t const passive = CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE;
    // The controller state is in the second data byte, which counts only when the frame has at
    // least two.
    return (frame.can_id & CAN_ERR_FLAG) != 0 && (frame.can_id & CAN_ERR_CRTL) != 0 && frame.can_dlc >= 2 &&
        (frame.data[1] & passive) != 0;
}

std::string CANInterfaceSocketCAN::ErrorFrameText(can_frame const& frame)
{
    std::string text;
    auto add = [&text](char const* part) { text += text.empty() ? part : std::string(", ") + part; };
    if ((frame.can_id & CAN_ERR_BUSOFF) != 0) {
        add("bus off");
    }
    if ((frame.can_id & CAN_ERR_RESTARTED) != 0) {
        add("controller restarted");
    }
    if ((frame.can_id & CAN_ERR_CRTL) != 0) {
        // A frame too short for a status byte counts as status 0 and so reads "controller error".
        std::uint8_t const status = frame.can_dlc >= 2 ? frame.data[1] : 0;
        static constexpr std::pair<std::uint8_t, char const*> STATES[] = {
            {CAN_ERR_CRTL_RX_OVERFLOW, "receive buffer overflow"},
            {CAN_ERR_CRTL_TX_OVERFLOW, "transmit buffer overflow"},
            {CAN_ERR_CRTL_RX_WARNING, "receive error warning"},
            {CAN_ERR_CRTL_TX_WARNING, "transmit error warning"},
            {CAN_ERR_CRTL_RX_PASSIVE, "receive error passive"},
            {CAN_ERR_CRTL_TX_PASSIVE, "transmit error passive"},
        };
        bool any = false;
        for (auto const& [bit, name] : STATES) {
            if ((status & bit) != 0) {
                add(name);
                any = true;
            }
        }
        if (!any) {
            add("controller error");
        }
    }
    // None of the known classes matched, so the raw identifier is shown.
    if (text.empty()) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "error frame 0x%08X", static_cast<unsigned>(frame.can_id));
        text = buffer;
    }
    return text;
}

CanMessage CANInterfaceSocketCAN::ToCanMessage(can_frame const& frame, TimePoint const& time) const
{
    auto const id = static_cast<std::int32_t>(frame.can_id);
    // The top bit marks an extended frame and makes the signed value negative, so such frames are
    // refused here.
    if (id < 0) {
        throw std::out_of_range("CAN ID out of range");
    }
    return CanMessage(CanId(id), frame.can_dlc, frame.data, time);
}

void CANInterfaceSocketCAN::ThreadReadLoop()
{
    // Set before any hook can run, so that Disconnect recognises a call from this thread.
    m_ReaderId.store(std::this_thread::get_id());
    Log::instance().addInternal(Logging::INFO, "Starting SocketCAN ReadLoop..");
    RepeatedFailureLog readFailures;
    RepeatedFailureLog dropped;
    RepeatedFailureLog controllerErrors;
    int failuresInARow = 0;
    // Read once: the descriptor stays valid for the whole loop, because this thread closes it only
    // after the loop.
    int const fd = m_Socket.load();
    while (!m_StopRequested.load()) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {m_WakeFd, POLLIN, 0}};
        int const ready = ::poll(watched, 2, POLL_TIMEOUT_MS);
        // Timeouts, signals and wake-ups lead back to the stop check. Error conditions on the
        // socket also set revents and go on to recv, which reports the cause.
        if (ready <= 0 || watched[0].revents == 0) {
            continue;
        }
        can_frame frame{};
        ssize_t const received = ::recv(fd, &frame, sizeof frame, 0);
        if (received != static_cast<ssize_t>(sizeof frame)) {
            // A closed peer reads as 0 bytes, a cut record as a short read.
            int const error = received < 0 ? errno : (received == 0 ? ENOTCONN : EMSGSIZE);
            if (error == EINTR || error == EAGAIN) {
                continue;
            }
            LogRepeated(readFailures, error, Logging::WARN, "SocketCAN ReadLoop: failed to read: " + ErrnoText(error));
            // An empty frame with identifier 0 carries the error into the dump.
            AddCanDumpEntry(CanMessage(CanId(0), 0, CanMessage::Data{}, Now()), true, error);
            // A lasting failure can make poll return at once each time; without the growing wait
            // this loop would spin. A stop request cuts the wait short.
            WaitForStop(ReadFailureBackoff(++failuresInARow));
            continue;
        }
        failuresInARow = 0;
        readFailures.Success();
        if ((frame.can_id & CAN_ERR_FLAG) != 0) {
            AddCanDumpEntry(CanMessage(CanId(0), 0, CanMessage::Data{}, Now()), true, ENETDOWN);
            if (IsDeadBusErrorFrame(frame)) {
                // The bus is gone: the reader ends and the interface counts as
                // closed, so the protocols see a dead bus at once and the next
                // Connect opens the socket afresh.
                Log::instance().addInternal(Logging::ERROR, "SocketCAN: " + ErrorFrameText(frame) + ": bus dead");
                // Stored before the pending mark, so a connect that sees the mark also reads the
                // new time.
                m_BusOffAt.store(Now().time_since_epoch().count());
                m_BusOffPending.store(true);
                // Leaves the loop the normal way, and the code after it closes the socket and
                // clears m_Connected.
                m_StopRequested.store(true);
            } else {
                // Passive reports are counted and logged as well. The key used for suppression
                // joins the error class and the status byte: class 0x4 with status 0x10 gives
                // 0x410, so each state is suppressed on its own.
                if (IsErrorPassiveFrame(frame)) {
                    m_ErrorPassiveCount.fetch_add(1);
                }
                // Suppressed per report, so a controller that keeps warning
                // does not flood the log.
                LogRepeated(controllerErrors, static_cast<int>(frame.can_id & CAN_ERR_MASK) << 8 | frame.data[1],
                            Logging::WARN, "SocketCAN: " + ErrorFrameText(frame));
            }
            continue;
        }
        // Frames without data go no further: they reach neither the table, the dump nor the hooks.
        if (frame.can_dlc == 0) {
            continue;
        }
        try {
            // Good frames between refused ones do not reset their
            // suppression: a bus that carries extended frames among ours
            // would flood the log otherwise.
            ConsumeReceivedMessage(ToCanMessage(frame, Now()));
        } catch (std::out_of_range const& e) {
            // Each kind of refused frame is suppressed on its own.
            int const kind = static_cast<std::int32_t>(frame.can_id) < 0 ? EBADMSG : EMSGSIZE;
            char id[16];
            std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(frame.can_id));
            LogRepeated(dropped, kind, Logging::WARN,
                        std::string("SocketCAN ReadLoop: frame ") + id + " dropped: " + e.what());
        }
    }
    // Until the flag below is cleared, a sender may still pass the connected check; it then finds
    // -1 as the socket and drops its frame.
    CloseSocket();
    m_Connected.store(false);
    Log::instance().addInternal(Logging::INFO, "SocketCAN ReadLoop stopped");
    // Cleared last, as the system may give the same thread id to a later thread, which Disconnect
    // would then take for the reader.
    m_ReaderId.store(std::thread::id());
}

void CANInterfaceSocketCAN::WriteMessage(CanId id, int length, std::uint8_t const* data)
{
    if (id.Id() < 0) {
        throw std::out_of_range("CAN ID out of range");
    }
    if (length < 0 || length > static_cast<int>(CanMessage::MAX_LENGTH)) {
        throw std::out_of_range("invalid CAN message length");
    }
    if (!m_Connected.load()) {
        return;
    }
    // Zeroed, so the bytes beyond length go out as 0.
    can_frame frame{};
    frame.can_id = static_cast<canid_t>(id.Id());
    frame.can_dlc = static_cast<std::uint8_t>(length);
    if (length > 0) {
        std::memcpy(frame.data, data, static_cast<std::size_t>(length));
    }

    int error = 0;
    {
        // Shared, so several threads can send at once; only opening and closing the socket exclude
        // them. Logging and dumping happen after its release.
        std::shared_lock<std::shared_mutex> const socketLock(m_SocketLock);
        int const fd = m_Socket.load();
        if (fd < 0) {
            return;
        }
        // With a full send queue this fails instead of blocking the caller. The frame is not sent
        // again; the failure is logged and dumped.
        if (::send(fd, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
            error = errno;
        }
    }
    // Taken from the frame, not from data, which is not read when length is 0.
    CanMessage const message(id, static_cast<unsigned>(length), frame.data, Now());
    if (error == 0) {
        // Ends the run of failures for the log suppression.
        m_WriteFailures.Success();
        AddCanDumpEntry(message, false, 0);
        return;
    }
    LogRepeated(m_WriteFailures, error, Logging::INFO,
                "CAN write failed on ID " + id.to_string() + " (first byte " +
                    std::to_string(length > 0 ? frame.data[0] : 0) + "): " + ErrnoText(error));
    AddCanDumpEntry(message, false, error);
}

} // namespace Corvane::Hardware
