// Sequential write and read through the buffered file stream (4 MiB buffer,
// fed in 64 KiB pieces) beside plain write(2) and read(2) of the same 64 KiB
// pieces on a file opened the same way (write-through), and, for reference,
// of whole 4 MiB blocks, the best that plain calls can do. The file
// goes to the folder given as the first argument (default: the system's
// temporary folder); the second argument is the size in MiB (default 256).

#include "archive/BufferedFileStream.h"
#include "platform/PathMap.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

double Seconds(const std::chrono::steady_clock::time_point &t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    const int64_t nSize = int64_t(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256) << 20;
    const QByteArray native = QFile::encodeName(folder + QStringLiteral("/quorvex-bench.bin"));
    const QString win = win::NativeToWindowsPath(QFile::decodeName(native));
    const int32_t nPiece = 64 * 1024, nBlock = 4 * 1024 * 1024;
    std::vector<uint8_t> data(nBlock);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    const double mb = double(nSize) / (1 << 20);

    // Best of three rounds; the file stays in the page cache between the
    // write and the read passes, so the read figures compare the work of the
    // stream itself rather than the disk.
    double tPlainW = 1e9, tPlainWBig = 1e9, tPlainR = 1e9, tPlainRBig = 1e9, tBufW = 1e9, tBufR = 1e9;
    const auto plainWrite = [&](int32_t nChunk) {
        const auto t0 = std::chrono::steady_clock::now();
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_TRUNC | O_DSYNC, 0600);
        for (int64_t done = 0; done < nSize; done += nChunk)
            if (::write(fd, data.data() + done % nBlock, size_t(nChunk)) != nChunk)
                std::exit(2);
        ::close(fd);
        return Seconds(t0);
    };
    for (int round = 0; round < 3; ++round) {
        tPlainW = std::min(tPlainW, plainWrite(nPiece));
        tPlainWBig = std::min(tPlainWBig, plainWrite(nBlock));
        auto t0 = std::chrono::steady_clock::now();
        {
            TBufferedFileStream s(win, fmCreate, nBlock);
            for (int64_t done = 0; done < nSize; done += nPiece)
                s.WriteBuffer(data.data() + done % nBlock, nPiece);
        }
        tBufW = std::min(tBufW, Seconds(t0));

        t0 = std::chrono::steady_clock::now();
        int fd = ::open(native.constData(), O_RDONLY);
        while (::read(fd, data.data(), nPiece) > 0) {
        }
        ::close(fd);
        tPlainR = std::min(tPlainR, Seconds(t0));

        t0 = std::chrono::steady_clock::now();
        fd = ::open(native.constData(), O_RDONLY);
        while (::read(fd, data.data(), nBlock) > 0) {
        }
        ::close(fd);
        tPlainRBig = std::min(tPlainRBig, Seconds(t0));

        t0 = std::chrono::steady_clock::now();
        {
            TBufferedFileStream s(win, fmOpenRead, nBlock);
            while (s.Read(data.data(), nPiece) > 0) {
            }
        }
        tBufR = std::min(tBufR, Seconds(t0));
    }
    ::unlink(native.constData());
    std::printf("file: %s, %.0f MiB\n", native.constData(), mb);
    std::printf("write  buffered %8.1f MiB/s  plain %8.1f MiB/s  ratio %.2f (target >= 0.95)\n", mb / tBufW,
                mb / tPlainW, tPlainW / tBufW);
    std::printf("       (plain write in 4 MiB blocks: %.1f MiB/s, ratio %.2f)\n", mb / tPlainWBig, tPlainWBig / tBufW);
    std::printf("read   buffered %8.1f MiB/s  plain %8.1f MiB/s  ratio %.2f (target >= 0.95)\n", mb / tBufR,
                mb / tPlainR, tPlainR / tBufR);
    std::printf("       (plain read in 4 MiB blocks: %.1f MiB/s, ratio %.2f)\n", mb / tPlainRBig, tPlainRBig / tBufR);
    return 0;
}
