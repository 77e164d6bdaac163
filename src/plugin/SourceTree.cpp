/*
 * Keeps the ordered tree in which each node owns its children through unique_ptr, and the tree
 * owns the invisible root that it creates in its constructor. Every insert or removal calls
 * Renumber on the affected parent, so each node's f_nIndex always equals its position, which
 * DeleteNode and MoveNode rely on to find it. Subtrees are freed with an explicit work list
 * instead of nested destructors, and the destructor runs Clear so that this holds for the whole
 * tree.
 */
#include "plugin/SourceTree.h"

#include <algorithm>

TSourceTreeNode *TSourceTreeNode::Child(int p_nIndex) const
{
    // An index outside the children gives nullptr instead of undefined access.
    if (p_nIndex < 0 || p_nIndex >= ChildCount())
        return nullptr;
    return f_Children[static_cast<size_t>(p_nIndex)].get();
}

bool TSourceTreeNode::IsInside(const TSourceTreeNode *p_Node) const
{
    // Climbs the parent chain and starts with this node itself, so a node counts as inside itself;
    // the cost grows with depth.
    for (const TSourceTreeNode *n = this; n; n = n->f_Parent) {
        if (n == p_Node)
            return true;
    }
    return false;
}

void TSourceTreeNode::Renumber(size_t p_nFrom)
{
    // Positions before p_nFrom did not shift, so only the tail is rewritten. For example,
    // inserting at 1 among three children rewrites indices 1 to 3.
    for (size_t i = p_nFrom; i < f_Children.size(); ++i)
        f_Children[i]->f_nIndex = static_cast<int>(i);
}

TSourceTree::TSourceTree() : f_Root(std::make_unique<TSourceTreeNode>()) {}

TSourceTree::~TSourceTree()
{
    // Without this, the root's unique_ptr would free a deep tree through recursive destructors.
    Clear();
}

TSourceTreeNode *TSourceTree::AddChild(TSourceTreeNode *p_Parent, TSourceTreeNodeData p_Data)
{
    TSourceTreeNode *parent = p_Parent ? p_Parent : f_Root.get();
    return InsertChild(parent, parent->ChildCount(), std::move(p_Data));
}

TSourceTreeNode *TSourceTree::InsertChild(TSourceTreeNode *p_Parent, int p_nIndex, TSourceTreeNodeData p_Data)
{
    TSourceTreeNode *parent = p_Parent ? p_Parent : f_Root.get();
    // The position is clamped: -5 becomes 0, and 99 with three children becomes 3, which appends.
    const size_t pos = static_cast<size_t>(std::clamp(p_nIndex, 0, parent->ChildCount()));
    auto node = std::make_unique<TSourceTreeNode>();
    node->Data = std::move(p_Data);
    node->f_Parent = parent;
    TSourceTreeNode *result = node.get();
    // The vector moves only the owning pointers, so a node's address never changes when its
    // siblings shift.
    parent->f_Children.insert(parent->f_Children.begin() + static_cast<ptrdiff_t>(pos), std::move(node));
    parent->Renumber(pos);
    return result;
}

void TSourceTree::DeleteNode(TSourceTreeNode *p_Node)
{
    // The node is assumed to belong to this tree; that is not checked.
    if (!p_Node || p_Node == f_Root.get())
        return;
    TSourceTreeNode *parent = p_Node->f_Parent;
    const size_t pos = static_cast<size_t>(p_Node->f_nIndex);
    // Detach first, then free the subtree level by level, so a deep subtree
    // does not recurse through the destructors.
    std::unique_ptr<TSourceTreeNode> detached = std::move(parent->f_Children[pos]);
    parent->f_Children.erase(parent->f_Children.begin() + static_cast<ptrdiff_t>(pos));
    parent->Renumber(pos);
    std::vector<std::unique_ptr<TSourceTreeNode>> pending;
    pending.push_back(std::move(detached));
    while (!pending.empty()) {
        std::unique_ptr<TSourceTreeNode> node = std::move(pending.back());
        pending.pop_back();
        // The children's ownership moves to the list before the node is freed at the end of the
        // iteration, so its destructor finds only empty pointers.
        for (auto &child : node->f_Children)
            pending.push_back(std::move(child));
    }
}

bool TSourceTree::MoveNode(TSourceTreeNode *p_Node, TSourceTreeNode *p_NewParent, int p_nIndex)
{
    TSourceTreeNode *parent = p_NewParent ? p_NewParent : f_Root.get();
    // Refusing a target parent inside the node, the node itself included, prevents a cycle that
    // would cut the subtree off from the root.
    if (!p_Node || p_Node == f_Root.get() || parent->IsInside(p_Node))
        return false;
    TSourceTreeNode *oldParent = p_Node->f_Parent;
    const size_t oldPos = static_cast<size_t>(p_Node->f_nIndex);
    std::unique_ptr<TSourceTreeNode> moved = std::move(oldParent->f_Children[oldPos]);
    oldParent->f_Children.erase(oldParent->f_Children.begin() + static_cast<ptrdiff_t>(oldPos));
    oldParent->Renumber(oldPos);
    // The clamp comes after the removal, so moving child 0 of three to index 2 under the same
    // parent places it last.
    const size_t pos = static_cast<size_t>(std::clamp(p_nIndex, 0, parent->ChildCount()));
    moved->f_Parent = parent;
    parent->f_Children.insert(parent->f_Children.begin() + static_cast<ptrdiff_t>(pos), std::move(moved));
    parent->Renumber(pos);
    return true;
}

void TSourceTree::Clear()
{
    while (f_Root->HasChildren())
        DeleteNode(f_Root->f_Children.back().get());
}

int TSourceTree::TotalCount() const
{
    int count = 0;
    // The root itself is not visited, so an empty tree counts 0.
    ForEachBelow(f_Root.get(), [&count](TSourceTreeNode *, int) { ++count; });
    return count;
}
