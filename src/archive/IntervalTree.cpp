/*
 * Keeps stream blocks in a red-black tree ordered by TInterval::CompareTo, where each node's
 * f_maxEnd is the largest end in its subtree. Add walks down by comparison, links a red leaf,
 * refreshes f_maxEnd up to the root, then restores the red-black rules with recolouring and
 * rotations. Each rotation refreshes f_maxEnd itself, so the tree never needs a full pass. Search
 * uses f_maxEnd to skip every subtree that ends before the value.
 */
#include "archive/IntervalTree.h"

#include <algorithm>
#include <vector>

// ------------------------------------------------------------ TIntervalNode

TIntervalNode::TIntervalNode() = default;

TIntervalNode::TIntervalNode(std::unique_ptr<TStreamBlockRec> p_Interval)
    : f_interval(std::move(p_Interval))
{
    // A new node has no children, so its own end is its subtree's largest end.
    f_maxEnd = f_interval->End();
}

TIntervalNode::~TIntervalNode() = default;

// Only the leftmost node of the right subtree; a node without a right child gives nullptr, even
// when an ancestor follows it.
TIntervalNode *TIntervalNode::GetSuccessor() const
{
    if (!f_right)
        return nullptr;
    TIntervalNode *n = f_right;
    while (n->f_left)
        n = n->f_left;
    return n;
}

void TIntervalNode::RecalculateMaxEnd()
{
    // Climbs to the root, because each ancestor's value depends on this one. For example, [10, 19]
    // with children of maxEnd 5 and 40 gets 40.
    for (TIntervalNode *n = this; n; n = n->f_parent) {
        // A default-built node holds no block and adds 0.
        uint64_t m = n->f_interval ? n->f_interval->End() : 0;
        if (n->f_left)
            m = std::max(m, n->f_left->f_maxEnd);
        if (n->f_right)
            m = std::max(m, n->f_right->f_maxEnd);
        n->f_maxEnd = m;
    }
}

TIntervalNode *TIntervalNode::Sibling() const
{
    if (!f_parent)
        return nullptr;
    return f_parent->f_left == this ? f_parent->f_right : f_parent->f_left;
}

TIntervalNode *TIntervalNode::Uncle() const
{
    return f_parent ? f_parent->Sibling() : nullptr;
}

TNodeDirection TIntervalNode::ParentDirection() const
{
    if (!f_parent)
        return TNodeDirection::None;
    return f_parent->f_left == this ? TNodeDirection::Left : TNodeDirection::Right;
}

// ------------------------------------------------------------ TIntervalTree

TIntervalTree::~TIntervalTree()
{
    // Iterative, so that a degenerate tree cannot exhaust the stack.
    std::vector<TIntervalNode *> pending;
    if (f_Root)
        pending.push_back(f_Root);
    while (!pending.empty()) {
        // Children are pushed before the delete, since a node's destructor frees only its block
        // and not the nodes below it.
        TIntervalNode *n = pending.back();
        pending.pop_back();
        if (n->f_left)
            pending.push_back(n->f_left);
        if (n->f_right)
            pending.push_back(n->f_right);
        delete n;
    }
}

void TIntervalTree::Replace(TIntervalNode *oldChild, TIntervalNode *newChild)
{
    TIntervalNode *parent = oldChild->f_parent;
    if (!parent)
        f_Root = newChild;
    else if (parent->f_left == oldChild)
        parent->f_left = newChild;
    else
        parent->f_right = newChild;
    if (newChild)
        newChild->f_parent = parent;
}

void TIntervalTree::RotateLeft(TIntervalNode *x)
{
    TIntervalNode *y = x->f_right;
    Replace(x, y);
    // y's left subtree lies between x and y in order, so it can become x's right subtree without
    // breaking the ordering.
    x->f_right = y->f_left;
    if (y->f_left)
        y->f_left->f_parent = x;
    y->f_left = x;
    x->f_parent = y;
    // The lower node first; the recalculation climbs through the upper one.
    x->RecalculateMaxEnd();
}

void TIntervalTree::RotateRight(TIntervalNode *x)
{
    TIntervalNode *y = x->f_left;
    Replace(x, y);
    x->f_left = y->f_right;
    if (y->f_right)
        y->f_right->f_parent = x;
    y->f_right = x;
    x->f_parent = y;
    x->RecalculateMaxEnd();
}

void TIntervalTree::Add(std::unique_ptr<TStreamBlockRec> interval)
{
    if (!f_Root) {
        f_Root = new TIntervalNode(std::move(interval));
        f_Root->f_color = BLACK;
        return;
    }
    TIntervalNode *parent = f_Root;
    bool bLeft = false;
    for (;;) {
        const int c = interval->CompareTo(*parent->f_interval);
        if (c == 0)
            return; // an equal interval is held already: the block is dropped
        bLeft = c < 0;
        TIntervalNode *next = bLeft ? parent->f_left : parent->f_right;
        if (!next)
            break;
        parent = next;
    }
    auto *node = new TIntervalNode(std::move(interval));
    node->f_color = RED;
    node->f_parent = parent;
    (bLeft ? parent->f_left : parent->f_right) = node;
    // The leaf already holds its own end; the climb from the parent updates every ancestor.
    parent->RecalculateMaxEnd();

    TIntervalNode *n = node;
    while (n->f_parent && n->f_parent->f_color == RED) {
        TIntervalNode *p = n->f_parent;
        TIntervalNode *g = p->f_parent; // exists: a red node is never the root
        TIntervalNode *u = n->Uncle();
        if (u && u->f_color == RED) {
            p->f_color = BLACK;
            u->f_color = BLACK;
            // With a red parent and uncle, the grandparent turns red; at the root it stays black
            // instead, which adds one black node to every path.
            if (g->IsRoot())
                break;
            g->f_color = RED;
            n = g;
            continue;
        }
        if (p->ParentDirection() == TNodeDirection::Left) {
            // The inner grandchild is first turned into the outer one, so that a single rotation
            // at the grandparent can finish.
            if (n->ParentDirection() == TNodeDirection::Right) {
                RotateLeft(p);
                n = p;
                p = n->f_parent;
            }
            p->f_color = BLACK;
            g->f_color = RED;
            RotateRight(g);
        } else {
            if (n->ParentDirection() == TNodeDirection::Left) {
                RotateRight(p);
                n = p;
                p = n->f_parent;
            }
            p->f_color = BLACK;
            g->f_color = RED;
            RotateLeft(g);
        }
    }
    f_Root->f_color = BLACK;
}

TStreamBlockRec *TIntervalTree::SearchFrom(const TIntervalNode *node, uint64_t val)
{
    while (node) {
        // No interval in this subtree reaches val: with a root maxEnd of 25, a search for 30 ends
        // here.
        if (node->f_maxEnd < val)
            return nullptr;
        // The left subtree is searched first, because its blocks start no later than this one.
        if (TStreamBlockRec *r = SearchFrom(node->f_left, val))
            return r;
        if (node->f_interval->Contains(val))
            return node->f_interval.get();
        // Every block to the right starts at or after this block's start, which is above val, so
        // none can contain it.
        if (val < node->f_interval->Start())
            return nullptr;
        node = node->f_right;
    }
    return nullptr;
}

TStreamBlockRec *TIntervalTree::Search(uint64_t val) const
{
    return SearchFrom(f_Root, val);
}
