#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "hardware/CANInterface.h"

namespace Corvane::Hardware {

// A CAN bus without hardware. On its own it only keeps the connected flag
// and drops what is sent. Peers in the same process can be attached: they
// see every frame the controller sends (the controller never sees its own
// frames), and frames they deliver reach the controller with the time stamp
// they chose, as if read from the bus. Unplugging the bus loses the frames
// of both sides while the interface stays open.
class CANInterfaceSimulation : public CANInterface {
public:
    using Peer = std::function<void(CanMessage const&)>;
    using PeerId = int;

    explicit CANInterfaceSimulation(unsigned tableSize = 2048, Clock clock = {});
    ~CANInterfaceSimulation() override;

    void Disconnect() override;
    bool IsConnected() const override;
    // Validates the frame (std::out_of_range "CAN ID out of range" for a
    // negative identifier, "invalid CAN message length" for a length outside
    // 0..8); when connected, dumps it and hands it to every peer while the
    // bus is plugged in.
    void WriteMessage(CanId id, int length, std::uint8_t const* data) override;
    bool ConnectInternal() override;
    using CANInterface::WriteMessage;

    // Attaches a peer; it is called on the sending thread.
    PeerId AttachPeer(Peer peer);
    void DetachPeer(PeerId id);

    // A frame from a peer: reaches the controller (table, dump, hooks) on
    // the calling thread when the bus is connected and plugged in. True when
    // it arrived.
    bool Deliver(CanMessage const& message);

    void SetPlugged(bool plugged);
    bool IsPlugged() const;

private:
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_Plugged{true};
    std::mutex m_PeerLock;
    std::vector<std::pair<PeerId, Peer>> m_Peers;
    PeerId m_NextPeerId = 1;
};

} // namespace Corvane::Hardware
