#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "programs/Command.h"

namespace Corvane::Motion {

// Builds the command list of one program and links its flow while the
// loader reads it: every command becomes the successor of the command before
// it, and If, Loop and Matrix blocks get their branch and back links.
//
// It keeps one stack of pending links, (p, k): "the next command becomes
// successor k of command p", and one stack of open blocks, each with its
// kind and whether its Else was seen. A block end must close the block on top
// (crossed blocks are refused), an If takes one Else. Failures throw
// std::runtime_error with the text of the load failure.
class BlockLinker {
public:
    enum class BlockKind { If, Loop, Matrix };

    BlockLinker();

    // Appends a command that is no block head and links it; its index.
    int Add(std::shared_ptr<Programs::Command> command);
    // Appends the head of a block and opens the block; its index.
    int Open(BlockKind kind, std::shared_ptr<Programs::Command> head);
    void Else();
    // EndIf, EndLoop or MatrixEnd.
    void Close(BlockKind kind);
    // After the last element: an open Loop or If fails the load (an open
    // Matrix is accepted).
    void Finish() const;

    std::vector<std::shared_ptr<Programs::Command>> const& Commands() const { return m_Commands; }
    std::vector<std::shared_ptr<Programs::Command>> TakeCommands() { return std::move(m_Commands); }

private:
    struct Block {
        BlockKind kind;
        bool elseSeen = false;
    };

    Programs::Command& At(int index);
    int Append(std::shared_ptr<Programs::Command> command);
    std::pair<int, int> PopLink();
    int TopIndex() const;
    // Links command `index` behind the top pending link.
    void LinkTo(int index);
    // Ends a branch of the If below the top link; returns the If's index.
    int CloseBranch();
    // Ends a loop or matrix body.
    void CloseBody();
    // The open block that `kind` must close: the top one, else a failure.
    void RequireTop(BlockKind kind, char const* endName) const;

    std::vector<std::shared_ptr<Programs::Command>> m_Commands;
    std::vector<std::pair<int, int>> m_Links;
    std::vector<Block> m_Blocks;
};

} // namespace Corvane::Motion
