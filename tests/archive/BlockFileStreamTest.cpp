/*
 * Tests a stream that reads a file either whole or as a run of listed (offset, size) blocks, and
 * the interval tree that holds those blocks. Each fixture test writes 200000 seeded random bytes
 * to a temporary file and opens it by its Windows-form path. Reads and seeks are checked against
 * slices cut separately, by python3 or by QByteArray::mid. One test swaps in opener hooks that
 * record and fail each open, and TearDown restores the default. The tree test checks balance,
 * order and each subtree's largest end after shuffled inserts.
 */
#include "archive/BlockFileStream.h"

#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

namespace {

class BlockFileStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixed seed keeps failures reproducible, and the size leaves room for blocks of up to
        // 3000 bytes at widely spread offsets.
        m_data.resize(200000);
        std::mt19937 rng(99);
        for (auto &c : m_data)
            c = static_cast<char>(rng());
        testsupport::writeFile(Native(), m_data);
    }
    // Restores the default opener, so failing hooks installed by one test cannot break opens in
    // later tests.
    void TearDown() override { SetBlockFileOpener({}); }

    QString Native() const { return m_dir.path() + QStringLiteral("/data.bin"); }
    QString Win() const { return win::NativeToWindowsPath(Native()); }

    // The bytes each block list stands for, cut by python3 from the same
    // file in one run (every block lies inside the file, so each result is
    // as long as its blocks' sizes together).
    QList<QByteArray> PythonSlices(const std::vector<TBlocksList> &lists) const
    {
        QString text;
        // Builds a Python literal: the lists {(5,2)} and {} give "[(5,2),],[],", which sits inside
        // [%1], and Python accepts the trailing commas.
        for (const TBlocksList &blocks : lists) {
            text += QLatin1Char('[');
            for (const TBlocksRec &b : blocks)
                text += QStringLiteral("(%1,%2),").arg(b.Offset).arg(b.Size);
            text += QStringLiteral("],");
        }
        QProcess py;
        py.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys\nd=open(sys.argv[1],'rb').read()\n"
                                 "for l in [%1]: sys.stdout.buffer.write(b''.join(d[o:o+s] for o,s in l))")
                      .arg(text),
                  Native()});
        // Waits up to a minute; all the slices arrive on one output stream, joined in list order.
        py.waitForFinished(60000);
        const QByteArray all = py.readAllStandardOutput();
        QList<QByteArray> out;
        qsizetype pos = 0;
        for (const TBlocksList &blocks : lists) {
            qsizetype n = 0;
            for (const TBlocksRec &b : blocks)
                n += b.Size;
            // Splits the joined output by each list's summed sizes: sizes 3 and then 4 take bytes
            // 0..2 and then 3..6.
            out << all.mid(pos, n);
            pos += n;
        }
        return out;
    }

    static QByteArray ReadAll(TStream &s, std::mt19937 &rng)
    {
        QByteArray out;
        for (;;) {
            // Chunk lengths from 1 to 9000 make reads both stop inside a block and cross block
            // boundaries; a count of zero or less ends the loop.
            QByteArray chunk(static_cast<int>(rng() % 9000 + 1), '\0');
            const int32_t n = s.Read(chunk.data(), static_cast<int32_t>(chunk.size()));
            if (n <= 0)
                return out;
            out += chunk.left(n);
        }
    }

    testsupport::TempDir m_dir;
    QByteArray m_data;
};

TEST_F(BlockFileStreamTest, BlockStreamEqualsPythonSlices)
{
    std::mt19937 rng(5);
    std::vector<TBlocksList> lists;
    for (int round = 0; round < 6; ++round) {
        TBlocksList blocks;
        // Round 0 uses a single block, while later rounds use up to 400 so that reads cross many
        // boundaries.
        const int n = round == 0 ? 1 : static_cast<int>(rng() % 400 + 1);
        for (int i = 0; i < n; ++i) {
            const int64_t size = rng() % 3000 + 1;
            // Each offset is below the data size minus the block size, so the block ends inside
            // the file and python returns its full length.
            blocks.push_back({static_cast<int64_t>(rng() % (m_data.size() - size)), size});
        }
        lists.push_back(blocks);
    }
    const QList<QByteArray> slices = PythonSlices(lists);
    for (size_t round = 0; round < lists.size(); ++round) {
        const QByteArray &expected = slices[qsizetype(round)];
        // Stops the test if python3 failed and returned nothing, rather than comparing the stream
        // against empty output.
        ASSERT_FALSE(expected.isEmpty());
        TBlockFileStream s(Win(), fmOpenRead, &lists[round], false);
        EXPECT_EQ(s.Size(), expected.size());
        EXPECT_EQ(ReadAll(s, rng), expected) << "round " << round;

        // Random seeks land on the same bytes.
        for (int k = 0; k < 50; ++k) {
            const int64_t pos = rng() % expected.size();
            EXPECT_EQ(s.Seek(pos, soBeginning), pos);
            char buf[700];
            const int32_t got = s.Read(buf, sizeof buf);
            // Near the end fewer than 700 bytes remain, and mid truncates to the same count that
            // Read returns.
            EXPECT_EQ(QByteArray(buf, got), expected.mid(pos, sizeof buf));
        }
    }
}

TEST_F(BlockFileStreamTest, BlockEdgeCases)
{
    const TBlocksList twoBlocks = {{100, 10}, {0, 5}};
    TBlockFileStream s(Win(), fmOpenRead, &twoBlocks, false);
    char buf[32];
    // Blocks are read in list order, not file order: 10 bytes from offset 100, then 5 from offset
    // 0.
    EXPECT_EQ(s.Read(buf, 32), 15);
    EXPECT_EQ(QByteArray(buf, 15), m_data.mid(100, 10) + m_data.left(5));
    EXPECT_EQ(s.Read(buf, 32), 0);
    // Each seek starts from where the previous one left the position: a seek to 100 clamps to the
    // size 15, 5 forward from 0 gives 5, and 50 back from 5 clamps at 0.
    const std::pair<std::pair<int64_t, TSeekOrigin>, int64_t> seeks[] = {
        {{0, soEnd}, 15}, {{-3, soEnd}, 12}, {{100, soBeginning}, 15},
        {{-1, soBeginning}, 0}, {{5, soCurrent}, 5}, {{-50, soCurrent}, 0},
    };
    for (const auto &[args, result] : seeks)
        EXPECT_EQ(s.Seek(args.first, args.second), result);

    // Beyond the end of the file: the bytes that exist, then a short count.
    const TBlocksList pastEnd = {{static_cast<int64_t>(m_data.size()) - 4, 10}};
    TBlockFileStream tail(Win(), fmOpenRead, &pastEnd, false);
    // Size is the sum of the block sizes even when the file is shorter; only the read count shows
    // that just 4 bytes exist.
    EXPECT_EQ(tail.Size(), 10);
    EXPECT_EQ(tail.Read(buf, 10), 4);

    const TBlocksList none;
    TBlockFileStream empty(Win(), fmOpenRead, &none, false);
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.Read(buf, 10), 0);

    // An empty first block is passed over instead of becoming a range that
    // wraps around to cover every position.
    const TBlocksList emptyFirst = {{0, 0}, {50, 3}};
    TBlockFileStream skip(Win(), fmOpenRead, &emptyFirst, false);
    EXPECT_EQ(skip.Size(), 3);
    EXPECT_EQ(skip.Read(buf, 10), 3);
    EXPECT_EQ(QByteArray(buf, 3), m_data.mid(50, 3));

    // An empty block after a non-empty one, or a negative size, is rejected when the stream is
    // built.
    for (const TBlocksList &bad : {TBlocksList{{50, 3}, {0, 0}}, TBlocksList{{0, -1}}}) {
        try {
            TBlockFileStream b(Win(), fmOpenRead, &bad, false);
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidArgument &e) {
            EXPECT_EQ(e.Message(), "Start cannot be larger than End of interval");
        }
    }
}

TEST_F(BlockFileStreamTest, OrdinaryModeAndTheOpenWrapper)
{
    TBlockFileStream plain(Win(), fmOpenRead);
    EXPECT_EQ(plain.Size(), m_data.size());
    EXPECT_FALSE(plain.IsBlockMode());
    // Without a block list the stream covers the whole file, and a missing file raises
    // EFOpenError.
    EXPECT_THROW(TBlockFileStream(Win() + QStringLiteral(".none"), fmOpenRead), EFOpenError);

    QStringList calls;
    TBlockFileOpener opener;
    opener.OpenEx = [&](const QString &name, uint16_t mode, uint32_t &err, bool subst) {
        calls << QStringLiteral("open %1 %2 %3").arg(name).arg(mode).arg(subst);
        err = win::ERROR_SHARING_VIOLATION;
        return -1;
    };
    opener.CreateEx = [&](const QString &name, uint16_t share, uint32_t &err, bool subst) {
        calls << QStringLiteral("create %1 %2 %3").arg(name).arg(share).arg(subst);
        err = win::ERROR_ACCESS_DENIED;
        return -1;
    };
    // From here on every open goes through the recording hooks, which fail with the error codes
    // they set.
    SetBlockFileOpener(opener);
    try {
        TBlockFileStream s(Win(), fmOpenRead | fmShareDenyNone, true);
        FAIL() << "opened";
    } catch (const EFileStreamCreateError &e) {
        EXPECT_EQ(e.Message(), Win());
        EXPECT_EQ(e.f_nError, win::ERROR_SHARING_VIOLATION);
    }
    EXPECT_THROW(TBlockFileStream(Win(), uint16_t(0xFFFF), true), EFileStreamCreateError);
    EXPECT_THROW(TBlockFileStream(Win(), uint16_t(fmCreate | fmShareDenyWrite), true), EFileStreamCreateError);
    // One mode goes to OpenEx and two go to CreateEx; the recorded values and the trailing true
    // flag must match in this order.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("open %1 64 1").arg(Win()),
                                  QStringLiteral("create %1 16 1").arg(Win()),
                                  QStringLiteral("create %1 32 1").arg(Win())}));
}

// Structural checks of the tree after many insertions in random order: the
// search order, the red-black rules and every subtree's largest end.
int CheckNode(const TIntervalNode *n, uint64_t &maxEnd)
{
    // An empty subtree counts as black height 1 with no end.
    if (!n) {
        maxEnd = 0;
        return 1;
    }
    uint64_t l = 0, r = 0;
    const int hl = CheckNode(n->f_left, l);
    const int hr = CheckNode(n->f_right, r);
    // Every node needs equal black heights on both sides.
    EXPECT_EQ(hl, hr);
    if (n->f_color == RED) {
        EXPECT_TRUE(!n->f_left || n->f_left->f_color == BLACK);
        EXPECT_TRUE(!n->f_right || n->f_right->f_color == BLACK);
    }
    if (n->f_left) {
        EXPECT_LT(n->f_left->CompareTo(*n), 0);
    }
    if (n->f_right) {
        EXPECT_GT(n->f_right->CompareTo(*n), 0);
    }
    maxEnd = std::max({n->f_interval->End(), l, r});
    // The cached f_maxEnd must equal the largest End among the node and both of its subtrees.
    EXPECT_EQ(n->f_maxEnd, maxEnd);
    return hl + (n->f_color == BLACK ? 1 : 0);
}

TEST(IntervalTree, StaysBalancedAndFindsEveryBlock)
{
    std::mt19937 rng(3);
    std::vector<uint64_t> starts(2000);
    for (size_t i = 0; i < starts.size(); ++i)
        starts[i] = i * 10;
    std::shuffle(starts.begin(), starts.end(), rng);
    TIntervalTree tree;
    for (uint64_t s : starts)
        tree.Add(std::make_unique<TStreamBlockRec>(s * 3, 10, s));
    tree.Add(std::make_unique<TStreamBlockRec>(0, 10, 0)); // equal: dropped
    uint64_t maxEnd = 0;
    CheckNode(tree.Root(), maxEnd);
    EXPECT_EQ(tree.Root()->f_color, BLACK);
    for (uint64_t v = 0; v < 20000; v += 7) {
        const TStreamBlockRec *b = tree.Search(v);
        ASSERT_NE(b, nullptr) << v;
        // For v = 1234, the block found starts at stream offset 1230 and file offset 3690.
        EXPECT_EQ(b->StreamOffset(), v / 10 * 10);
        EXPECT_EQ(b->Offset, v / 10 * 30);
    }
    // 20000 is one past the last block, which covers 19990..19999.
    EXPECT_EQ(tree.Search(20000), nullptr);
}

} // namespace
