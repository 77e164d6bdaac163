/*
 * Checks TSourceTree. Inserting, moving and deleting nodes must keep sibling order, parent links
 * and indexes consistent, and a chain 200,000 levels deep must be walked, cut and destroyed.
 * Outline flattens the tree into one string per node for comparison, checking each node's parent
 * and index along the way.
 */
#include "plugin/SourceTree.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// "name(depth)" for every node in display order, checking on the way that
// each node's parent and index agree with where it was found.
QStringList Outline(const TSourceTree &p_Tree)
{
    QStringList result;
    // ForEachBelow visits only the nodes below the one given, in display order, so the top node
    // comes first at depth 0.
    TSourceTree::ForEachBelow(p_Tree.InvisibleRoot(), [&](const TSourceTreeNode *n, int depth) {
        EXPECT_EQ(n->Parent()->Child(n->Index()), n) << n->Data.strName.toStdString();
        result << QString(depth, '-') + n->Data.strName;
    });
    return result;
}

TSourceTreeNodeData Named(const char *p_szName)
{
    // Source index 0 and no container flag, since these tests compare names only.
    return {QString::fromUtf8(p_szName), QString(), 0, false};
}

TEST(SourceTreeTest, InsertDeleteAndMoveKeepOrderParentsAndIndexes)
{
    TSourceTree tree;
    TSourceTreeNode *root = tree.AddChild(nullptr, Named("root"));
    TSourceTreeNode *a = tree.AddChild(root, Named("a"));
    TSourceTreeNode *c = tree.AddChild(root, Named("c"));
    // Index 1 puts b between a and c.
    TSourceTreeNode *b = tree.InsertChild(root, 1, Named("b"));
    tree.AddChild(b, Named("b1"));
    TSourceTreeNode *b2 = tree.AddChild(b, Named("b2"));
    tree.InsertChild(root, 99, Named("d")); // clamped to the end
    tree.InsertChild(root, -5, Named("first")); // clamped to the start
    EXPECT_EQ(tree.GetFirst(), root);
    EXPECT_EQ(root->Parent(), tree.InvisibleRoot());
    EXPECT_EQ(Outline(tree), (QStringList{"root", "-first", "-a", "-b", "--b1", "--b2", "-c", "-d"}));

    // Pointers stay valid across inserts before them.
    EXPECT_EQ(a->Data.strName, "a");
    // c was added at index 1, b went in before it and first went in before a, giving 3.
    EXPECT_EQ(c->Index(), 3);

    // Moves b, with its children, to become c's first child.
    ASSERT_TRUE(tree.MoveNode(b, c, 0));
    EXPECT_EQ(Outline(tree), (QStringList{"root", "-first", "-a", "-c", "--b", "---b1", "---b2", "-d"}));
    ASSERT_TRUE(tree.MoveNode(b2, root, 0));
    EXPECT_EQ(Outline(tree), (QStringList{"root", "-b2", "-first", "-a", "-c", "--b", "---b1", "-d"}));

    // A node cannot move below itself.
    EXPECT_FALSE(tree.MoveNode(c, b, 0));
    // Moving a node below itself, or moving the invisible root anywhere, is refused and returns
    // false.
    EXPECT_FALSE(tree.MoveNode(c, c, 0));
    EXPECT_FALSE(tree.MoveNode(tree.InvisibleRoot(), root, 0));

    tree.DeleteNode(c);
    EXPECT_EQ(Outline(tree), (QStringList{"root", "-b2", "-first", "-a", "-d"}));
    // root, b2, first, a and d remain, because deleting c also removed b and b1 below it.
    EXPECT_EQ(tree.TotalCount(), 5);
    // Deleting the invisible root does nothing.
    tree.DeleteNode(tree.InvisibleRoot()); // ignored
    tree.Clear();
    EXPECT_EQ(tree.TotalCount(), 0);
    EXPECT_EQ(tree.GetFirst(), nullptr);
}

TEST(SourceTreeTest, VeryDeepTreesAreWalkedAndFreedWithoutRecursion)
{
    TSourceTree tree;
    TSourceTreeNode *node = tree.AddChild(nullptr, Named("0"));
    for (int i = 1; i < 200000; ++i)
        node = tree.AddChild(node, Named("x"));
    int deepest = 0;
    TSourceTree::ForEachBelow(tree.InvisibleRoot(), [&](const TSourceTreeNode *, int depth) { deepest = depth; });
    // Depth counts from 0 at the top node, so a chain of 200,000 nodes reaches 199999.
    EXPECT_EQ(deepest, 199999);
    // Deleting the top node's only child frees the 199,999 nodes of the chain, leaving 1.
    tree.DeleteNode(tree.GetFirst()->FirstChild());
    EXPECT_EQ(tree.TotalCount(), 1);
    for (int i = 1; i < 200000; ++i)
        node = tree.AddChild(i == 1 ? tree.GetFirst() : node, Named("y"));
    // The destructor frees the rest.
}

} // namespace
