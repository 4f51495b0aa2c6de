/*
 * Plays a CAN bus inside the process. WriteMessage takes frames from the controller, dumps them
 * and calls the attached peers on the sending thread; Deliver goes the other way and feeds a
 * peer's frame into ConsumeReceivedMessage. Two atomic flags gate the traffic: connected, set by
 * ConnectInternal and cleared by Disconnect, and plugged, which SetPlugged changes without closing
 * the interface.
 */
#include "hardware/CANInterfaceSimulation.h"

#include <algorithm>
#include <stdexcept>

namespace Corvane::Hardware {

CANInterfaceSimulation::CANInterfaceSimulation(unsigned tableSize, Clock clock)
    : CANInterface(tableSize, std::move(clock))
{
}

CANInterfaceSimulation::~CANInterfaceSimulation()
{
    m_Connected.store(false);
}

void CANInterfaceSimulation::Disconnect()
{
    m_Connected.store(false);
}

bool CANInterfaceSimulation::IsConnected() const
{
    return m_Connected.load();
}

bool CANInterfaceSimulation::ConnectInternal()
{
    m_Connected.store(true);
    return true;
}

void CANInterfaceSimulation::WriteMessage(CanId id, int length, std::uint8_t const* data)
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
    CanMessage const message(id, static_cast<unsigned>(length), data, Now());
    AddCanDumpEntry(message, false, 0);
    // Checked after the dump, so a frame sent into an unplugged bus is still listed as sent.
    if (!m_Plugged.load()) {
        return;
    }
    // The peers are called from a copy, without the lock, so a peer may attach, detach or send
    // from inside its call. A peer detached meanwhile can still get this one frame.
    std::vector<Peer> peers;
    {
        std::lock_guard<std::mutex> const lock(m_PeerLock);
        peers.reserve(m_Peers.size());
        for (auto const& entry : m_Peers) {
            peers.push_back(entry.second);
        }
    }
    for (Peer const& peer : peers) {
        peer(message);
    }
}

CANInterfaceSimulation::PeerId CANInterfaceSimulation::AttachPeer(Peer peer)
{
    std::lock_guard<std::mutex> const lock(m_PeerLock);
    PeerId const id = m_NextPeerId++;
    m_Peers.emplace_back(id, std::move(peer));
    return id;
}

void CANInterfaceSimulation::DetachPeer(PeerId id)
{
    std::lock_guard<std::mutex> const lock(m_PeerLock);
    // An unknown id removes nothing.
    m_Peers.erase(std::remove_if(m_Peers.begin(), m_Peers.end(), [id](auto const& e) { return e.first == id; }),
                  m_Peers.end());
}

bool CANInterfaceSimulation::Deliver(CanMessage const& message)
{
    if (!m_Connected.load() || !m_Plugged.load()) {
        return false;
    }
    ConsumeReceivedMessage(message);
    return true;
}

void CANInterfaceSimulation::SetPlugged(bool plugged)
{
    m_Plugged.store(plugged);
}

bool CANInterfaceSimulation::IsPlugged() const
{
    return m_Plugged.load();
}

} // namespace Corvane::Hardware
