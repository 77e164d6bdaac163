#pragma once
// A red-black tree of stream blocks ordered by their intervals, each node
// knowing the largest end in its subtree, so that the block containing a
// position is found in O(log n) for blocks that do not overlap.

#include "archive/Interval.h"

#include <memory>

enum TNodeColor { RED, BLACK };
enum class TNodeDirection { Left, Right, None };

class TIntervalNode
{
public:
    TIntervalNode();
    explicit TIntervalNode(std::unique_ptr<TStreamBlockRec> p_Interval);
    ~TIntervalNode();

    int CompareTo(const TIntervalNode &Value) const { return f_interval->CompareTo(*Value.f_interval); }
    TIntervalNode *GetSuccessor() const;
    // f_maxEnd from the node's end and its children's, then the ancestors'.
    void RecalculateMaxEnd();

    TIntervalNode *GrandParent() const { return f_parent ? f_parent->f_parent : nullptr; }
    TIntervalNode *Uncle() const;
    TIntervalNode *Sibling() const;
    bool IsLeaf() const { return !f_left && !f_right; }
    bool IsRoot() const { return !f_parent; }
    TNodeDirection ParentDirection() const;

    TIntervalNode *f_left = nullptr;
    TIntervalNode *f_right = nullptr;
    TIntervalNode *f_parent = nullptr;
    TNodeColor f_color = BLACK;
    std::unique_ptr<TStreamBlockRec> f_interval;
    uint64_t f_maxEnd = 0;
};

class TIntervalTree
{
public:
    TIntervalTree() = default;
    TIntervalTree(const TIntervalTree &) = delete;
    TIntervalTree &operator=(const TIntervalTree &) = delete;
    ~TIntervalTree();

    // Takes the block; one equal to a block already held is dropped.
    void Add(std::unique_ptr<TStreamBlockRec> interval);
    // The block containing the value, or none.
    TStreamBlockRec *Search(uint64_t val) const;

    TIntervalNode *Root() const { return f_Root; }

private:
    void RotateLeft(TIntervalNode *x);
    void RotateRight(TIntervalNode *x);
    void Replace(TIntervalNode *oldChild, TIntervalNode *newChild);
    static TStreamBlockRec *SearchFrom(const TIntervalNode *node, uint64_t val);

    TIntervalNode *f_Root = nullptr;
};
