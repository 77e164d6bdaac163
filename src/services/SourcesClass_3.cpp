/*
 * Tests two strings for equality ignoring case and ranks them in a three-way order, both by
 * walking their raw UTF-16 buffers in step. Identical units are passed over at once; only a
 * differing pair is upper-cased and compared.
 */
#include "services/SourcesClass_3.h"

#include <QChar>

namespace {

// Below 0x80 only a-z shifts down by 0x20, e.g. 'q' (0x71) becomes 'Q' (0x51).
inline char16_t UpperUnit(char16_t c)
{
    // ASCII fast path: most names are plain ASCII.
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c;
    return QChar::toUpper(c);
}

} // namespace

bool SameTextUpper(const QString &a, const QString &b)
{
    const qsizetype n = a.size();
    if (n != b.size())
        return false;
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i] && UpperUnit(pa[i]) != UpperUnit(pb[i]))
            return false;
    }
    return true;
}

int CompareTextUpper(const QString &a, const QString &b)
{
    const qsizetype na = a.size();
    const qsizetype nb = b.size();
    const qsizetype n = na < nb ? na : nb;
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] == pb[i])
            continue;
        const char16_t ua = UpperUnit(pa[i]);
        const char16_t ub = UpperUnit(pb[i]);
        // Ranks by upper-cased value: 'a' against '_' compares 'A' (0x41) with '_' (0x5F), so the
        // result is -1.
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
    // A prefix sorts first: "ab" against "ABC" gives -1.
    if (na == nb)
        return 0;
    return na < nb ? -1 : 1;
}
