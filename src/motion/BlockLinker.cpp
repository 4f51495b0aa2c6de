/*
 * Turns a flat sequence of commands into a linked program by filling in successor and predecessor
 * indices while the commands arrive. Add and Open append a command and connect it to the link on
 * top of a stack of open links, each a command index and a successor slot. Else and Close end a
 * branch or body by leading it back to the block's head, whose slot 0 then goes on to what
 * follows. A second stack holds the kinds of the open blocks, so that wrong nesting is refused.
 * Finish comes last and checks for blocks left open.
 */
#include "motion/BlockLinker.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Corvane::Motion {

using Programs::Command;

namespace {

char const* KindName(BlockLinker::BlockKind kind)
{
    switch (kind) {
    case BlockLinker::BlockKind::If:
        return "If";
    case BlockLinker::BlockKind::Loop:
        return "Loop";
    case BlockLinker::BlockKind::Matrix:
    default:
        return "Matrix";
    }
}

char const* EndName(BlockLinker::BlockKind kind)
{
    switch (kind) {
    case BlockLinker::BlockKind::If:
        return "EndIf";
    case BlockLinker::BlockKind::Loop:
        return "EndLoop";
    case BlockLinker::BlockKind::Matrix:
    default:
        return "MatrixEnd";
    }
}

} // namespace

// The starting link stands for slot 0 of command 0, so the first command finds a link to take
// before any command exists.
BlockLinker::BlockLinker()
    : m_Links{{0, 0}}
{
}

Command& BlockLinker::At(int index) { return *m_Commands.at(static_cast<std::size_t>(index)); }

int BlockLinker::Append(std::shared_ptr<Command> command)
{
    m_Commands.push_back(std::move(command));
    return static_cast<int>(m_Commands.size()) - 1;
}

std::pair<int, int> BlockLinker::PopLink()
{
    if (m_Links.empty()) {
        throw std::runtime_error("Invalid block structure in program");
    }
    auto const link = m_Links.back();
    m_Links.pop_back();
    return link;
}

int BlockLinker::TopIndex() const
{
    if (m_Links.empty()) {
        throw std::runtime_error("Invalid block structure in program");
    }
    return m_Links.back().first;
}

void BlockLinker::LinkTo(int index)
{
    auto const [p, k] = PopLink();
    // The first command takes the starting link, which names itself; writing it would make command
    // 0 its own successor.
    if (k != 0 || index != 0) {
        At(p).m_Successor[k] = index;
    }
    At(index).m_Pre = p;
}

int BlockLinker::Add(std::shared_ptr<Command> command)
{
    int const index = Append(std::move(command));
    LinkTo(index);
    m_Links.emplace_back(index, 0);
    return index;
}

int BlockLinker::Open(BlockKind kind, std::shared_ptr<Command> head)
{
    int const index = Append(std::move(head));
    Command& command = At(index);
    if (kind == BlockKind::Loop) {
        // The head leads to itself until a first body command overwrites the slot, so an empty
        // body or branch comes straight back to the head.
        command.m_Successor[1] = index;
    } else if (kind == BlockKind::If) {
        command.m_Successor[1] = index;
        command.m_Successor[2] = index;
    }
    if (index > 0) {
        LinkTo(index);
    }
    // Pushed in reverse order of use: slot 1 (body or then branch) is taken first, slot 2 (else
    // branch) next, and slot 0, the way out, once the block is closed.
    m_Links.emplace_back(index, 0);
    if (kind == BlockKind::If) {
        m_Links.emplace_back(index, 2);
    }
    m_Links.emplace_back(index, 1);
    m_Blocks.push_back(Block{kind});
    return index;
}

// Tells a block that was never opened from one that is hidden under another. When it returns,
// m_Blocks is not empty and its last entry has this kind, which Else and Close rely on.
void BlockLinker::RequireTop(BlockKind kind, char const* endName) const
{
    bool const open = std::any_of(m_Blocks.begin(), m_Blocks.end(), [kind](Block const& b) { return b.kind == kind; });
    if (!open) {
        throw std::runtime_error(std::string(endName) + " without " + KindName(kind) + "!");
    }
    if (m_Blocks.back().kind != kind) {
        throw std::runtime_error(std::string(endName) + " inside an open " + KindName(m_Blocks.back().kind)
                                 + " block: blocks must not cross!");
    }
}

// With the branch's link popped, the next one belongs to the If head (slot 2 or slot 0), so
// TopIndex finds the head. For If at 1, command 2, Else, command 3, EndIf, command 4: commands 2
// and 3 get successor 1, and the head gets slots 1 = 2, 2 = 3 and 0 = 4.
int BlockLinker::CloseBranch()
{
    auto const [p, k] = PopLink();
    int const head = TopIndex();
    At(p).m_Successor[k] = head;
    Command& last = *m_Commands.back();
    if (last.m_Successor[0] == Command::NO_SUCCESSOR) {
        last.m_Successor[0] = head;
    }
    return head;
}

void BlockLinker::CloseBody()
{
    PopLink();
    int const head = TopIndex();
    // The loose end need not be the last command: after a nested block it is that block's head.
    // With loops at 1 and 2 and command 3 inside both, 3 already leads to 2, so the search goes
    // back to 2 and leads it to 1.
    for (auto it = m_Commands.rbegin(); it != m_Commands.rend(); ++it) {
        if ((*it)->m_Successor[0] == Command::NO_SUCCESSOR) {
            (*it)->m_Successor[0] = head;
            break;
        }
    }
    if (At(head).m_Successor[1] == Command::NO_SUCCESSOR) {
        At(head).m_Successor[1] = head;
    }
}

void BlockLinker::Else()
{
    RequireTop(BlockKind::If, "Else");
    if (m_Blocks.back().elseSeen) {
        throw std::runtime_error("Second Else in one If block!");
    }
    // Tells Close that the then branch is already ended; otherwise it would pop one link too many.
    m_Blocks.back().elseSeen = true;
    CloseBranch();
}

void BlockLinker::Close(BlockKind kind)
{
    RequireTop(kind, EndName(kind));
    // Copied, because elseSeen is still needed after the entry is gone.
    Block const block = m_Blocks.back();
    m_Blocks.pop_back();
    if (kind != BlockKind::If) {
        CloseBody();
        return;
    }
    // Without an Else the then branch is still open and ends here; the call below then takes the
    // unused slot 2 and points it at the head.
    if (!block.elseSeen) {
        CloseBranch();
    }
    int const head = CloseBranch();
    Command& ifCommand = At(head);
    if (ifCommand.m_Successor[1] == Command::NO_SUCCESSOR) {
        ifCommand.m_Successor[1] = head;
    }
    if (ifCommand.m_Successor[2] == Command::NO_SUCCESSOR) {
        ifCommand.m_Successor[2] = head;
    }
}

// Changes no links. An open Loop is reported before an open If, and an open Matrix block is
// accepted.
void BlockLinker::Finish() const
{
    auto open = [this](BlockKind kind) {
        return std::any_of(m_Blocks.begin(), m_Blocks.end(), [kind](Block const& b) { return b.kind == kind; });
    };
    if (open(BlockKind::Loop)) {
        throw std::runtime_error("Nr of Loop and EndLoop do not fit!");
    }
    if (open(BlockKind::If)) {
        throw std::runtime_error("Nr of If and EndIf do not fit!");
    }
}

} // namespace Corvane::Motion
