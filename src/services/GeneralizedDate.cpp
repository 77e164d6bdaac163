/*
 * Converts between three forms of a moment: the day-count date-time value (whole days since
 * 1899-12-30, time of day as the fraction), QDateTime, and FILETIME ticks counted from 1601-01-01.
 * It also converts to and from a fixed day-first text form, and holds TGeneralDate, a date that is
 * either a stored value or a category resolved against the current clock each time it is read.
 * Local and UTC conversions use Qt's local-time offset at the instant concerned. A default display
 * format is cached under a mutex: startup fills the cache, shutdown drops it, and reads without a
 * cache compose the format on the spot.
 */
#include "services/GeneralizedDate.h"

#include "platform/PlatformErrors.h"

#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Ticks are FILETIME units of 100 ns: 10,000 per millisecond, 10,000,000 per second,
// 864,000,000,000 per day.
constexpr uint64_t kTicksPerDay = 864000000000ull;
constexpr uint64_t kTicksPerMSec = 10000;
constexpr int64_t kTicksPerSec = 10000000;
// FILETIME of 1970-01-01 00:00:00.
constexpr int64_t kUnixEpochTicks = 116444736000000000ll;

// Day 0 of date-time values.
const QDate &DateEpoch()
{
    static const QDate s_Epoch(1899, 12, 30);
    return s_Epoch;
}

// Tick 0 of FILETIME values.
const QDate &FileTimeEpoch()
{
    static const QDate s_Epoch(1601, 1, 1);
    return s_Epoch;
}

// Before the epoch the fraction is subtracted, so a time of day always has the same fraction:
// 1899-12-29 12:00 gives -1 - 0.5 = -1.5.
double EncodeDateTime(const QDate &p_Date, int64_t p_nMSecOfDay)
{
    const double dDays = static_cast<double>(DateEpoch().daysTo(p_Date));
    const double dFrac = static_cast<double>(p_nMSecOfDay) / kMSecsPerDay;
    return dDays >= 0 ? dDays + dFrac : dDays - dFrac;
}

// Calendar date and milliseconds of the day of a date-time, rounded to the
// millisecond; false for values outside the years 1 to 9999.
bool DecodeDateTime(double p_dtValue, QDate &v_Date, int64_t &v_nMSecOfDay)
{
    // 1 January 10000 is day 2958466; anything beyond cannot be a date.
    if (!std::isfinite(p_dtValue) || std::fabs(p_dtValue) > 3.0e6)
        return false;
    // Rounds to the millisecond, then splits with truncation toward zero and an absolute
    // remainder, undoing EncodeDateTime: -1.5 gives -129,600,000 ms, day -1 and 43,200,000 ms
    // (12:00).
    const int64_t nStamp = std::llround(p_dtValue * kMSecsPerDay);
    const int64_t nDays = nStamp / kMSecsPerDay;
    v_nMSecOfDay = std::llabs(nStamp) % kMSecsPerDay;
    v_Date = DateEpoch().addDays(nDays);
    return v_Date.isValid() && v_Date.year() >= 1 && v_Date.year() <= 9999;
}

// Seconds east of UTC in the local zone at that Unix time, so daylight saving in force at that
// moment is applied.
int OffsetFromUtcAt(int64_t p_nUnixSecs)
{
    return QDateTime::fromSecsSinceEpoch(p_nUnixSecs, Qt::LocalTime).offsetFromUtc();
}

// Division rounded toward minus infinity, so tick counts before 1970 map to the right second: -1 /
// 10 gives -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// False when the shift would go before the first FILETIME.
bool ShiftTicks(uint64_t p_nTicks, int64_t p_nSeconds, uint64_t &v_nResult)
{
    // Only a shift below tick 0 is caught; the result is then 0 and the call reports false.
    const int64_t nDelta = p_nSeconds * kTicksPerSec;
    if (nDelta < 0 && uint64_t(-nDelta) > p_nTicks) {
        v_nResult = 0;
        return false;
    }
    v_nResult = p_nTicks + uint64_t(nDelta);
    return true;
}

// Reads the ticks as a local wall-clock time, asks Qt for the offset in force at that local time
// and subtracts it: local 12:00 at an offset of +7200 s becomes 10:00 UTC.
bool LocalTicksToUtcTicks(uint64_t p_nTicks, uint64_t &v_nResult)
{
    const QDate date = FileTimeEpoch().addDays(static_cast<int64_t>(p_nTicks / kTicksPerDay));
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(p_nTicks % kTicksPerDay / kTicksPerMSec));
    const int nOffset = QDateTime(date, time, Qt::LocalTime).offsetFromUtc();
    return ShiftTicks(p_nTicks, -int64_t(nOffset), v_nResult);
}

// Guards g_pDefaultDateTimeFormat for startup, shutdown and every read.
QMutex g_FormatLock;
std::unique_ptr<QString> g_pDefaultDateTimeFormat;

// The system locale's short date format, a space, then its long time format with each run of "t"
// (a time-zone token) and the blanks before it removed.
QString ComposeDefaultDateTimeFormat()
{
    const QLocale locale = QLocale::system();
    // Qt's long time format carries the time zone, which the system's long
    // time format does not.
    static const QRegularExpression s_Zone(QStringLiteral("\\s*\\bt+\\b"));
    QString strTime = locale.timeFormat(QLocale::LongFormat);
    strTime.remove(s_Zone);
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + strTime.trimmed();
}

// Accepts only 1 to p_nMaxDigits ASCII digits; signs, blanks and empty text are rejected.
bool ReadNumber(const QString &p_strText, int p_nMaxDigits, int &v_nValue)
{
    if (p_strText.isEmpty() || p_strText.size() > p_nMaxDigits)
        return false;
    v_nValue = 0;
    for (const QChar ch : p_strText) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
        v_nValue = v_nValue * 10 + (ch.unicode() - '0');
    }
    return true;
}

// Day first: "d-m-y" or "d-m" (this year). Two-digit years fall within 50
// years before and 49 after the current year.
bool ReadFixedDate(const QString &p_strText, QDate &v_Date)
{
    const QStringList parts = p_strText.split(QLatin1Char('-'));
    if (parts.size() != 2 && parts.size() != 3)
        return false;
    int nDay = 0, nMonth = 0, nYear = QDate::currentDate().year();
    if (!ReadNumber(parts[0], 2, nDay) || !ReadNumber(parts[1], 2, nMonth))
        return false;
    if (parts.size() == 3) {
        if (!ReadNumber(parts[2], 4, nYear))
            return false;
        // One- and two-digit years land in the 100 years starting 50 before the current year: with
        // a current year of 2060 the pivot is 2010, so "10" gives 2010 and "05" gives 2005, below
        // the pivot, hence 2105. Three- and four-digit years are taken as written.
        if (parts[2].size() <= 2) {
            const int nCentury = QDate::currentDate().year() - 50;
            nYear += nCentury / 100 * 100;
            if (nYear < nCentury)
                nYear += 100;
        }
    }
    // Rejects a year written as "000" or "0000".
    if (nYear < 1)
        return false;
    // QDate refuses days and months that do not exist, such as 31-02.
    v_Date = QDate(nYear, nMonth, nDay);
    return v_Date.isValid();
}

// "h:n", "h:n:s" or "h:n:s.zzz", 24-hour.
bool ReadFixedTime(const QString &p_strText, int64_t &v_nMSecOfDay)
{
    QString strText = p_strText;
    int nMSec = 0;
    // The fraction is read before the colon split, so the last colon part carries no dot.
    const int nDot = strText.indexOf(QLatin1Char('.'));
    if (nDot >= 0) {
        if (!ReadNumber(strText.mid(nDot + 1), 3, nMSec))
            return false;
        strText.truncate(nDot);
    }
    const QStringList parts = strText.split(QLatin1Char(':'));
    // Milliseconds are accepted only after a seconds part.
    if (parts.size() < 2 || parts.size() > 3 || (nDot >= 0 && parts.size() != 3))
        return false;
    int nHour = 0, nMin = 0, nSec = 0;
    if (!ReadNumber(parts[0], 2, nHour) || !ReadNumber(parts[1], 2, nMin))
        return false;
    if (parts.size() == 3 && !ReadNumber(parts[2], 2, nSec))
        return false;
    if (nHour > 23 || nMin > 59 || nSec > 59)
        return false;
    v_nMSecOfDay = ((nHour * 60 + nMin) * 60 + nSec) * int64_t(1000) + nMSec;
    return true;
}

// The demangled dynamic type name for error texts, "nil" for a null object, or the raw mangled
// name when demangling fails.
QString ClassNameOf(const TObject *p_Object)
{
    if (!p_Object)
        return QStringLiteral("nil");
    const char *pMangled = typeid(*p_Object).name();
    int nStatus = 0;
    // The demangled buffer is allocated with malloc, so it is released with std::free.
    std::unique_ptr<char, void (*)(void *)> pName(abi::__cxa_demangle(pMangled, nullptr, nullptr, &nStatus),
                                                  std::free);
    return QString::fromLatin1(nStatus == 0 && pName ? pName.get() : pMangled);
}

// Indexed by TComparisonOperator from opNe to opIn; both text conversions rely on this order.
const char *const kOperatorTexts[] = {"<>", "=", "<=", ">=", "<", ">", "in interval"};

struct CategoryEntry {
    TDateCategory Category;
    const char *pText;
};
// In the order relative texts are tried when reading.
const CategoryEntry kCategoryTexts[] = {
    {dtOneMonthAgo, "one month ago"}, {dtOneWeekAgo, "one week ago"}, {dtYesterday, "yesterday"},
    {dtToday, "today"},               {dtTomorow, "tomorrow"},        {dtNextWeek, "next week"},
    {dtNextMonth, "next month"},      {dt1YearAgo, "one year ago"},   {dt3MonthsAgo, "three months ago"},
    {dt6MonthsAgo, "six months ago"},
};

} // namespace

// ---------------------------------------------------------------- date-time

double QDateTimeToDateTime(const QDateTime &p_dt)
{
    // Only the wall-clock date and time are kept; the time spec and offset of p_dt are dropped.
    return EncodeDateTime(p_dt.date(), p_dt.time().msecsSinceStartOfDay());
}

QDateTime DateTimeToQDateTime(double p_dtValue, Qt::TimeSpec p_Spec)
{
    QDate date;
    int64_t nMSec = 0;
    // Values outside the years 1 to 9999 give an invalid QDateTime.
    if (!DecodeDateTime(p_dtValue, date, nMSec))
        return QDateTime();
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(nMSec)), p_Spec);
}

double LocalNow()
{
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}

win::FILETIME FileTimeToLocalFileTime(const win::FILETIME &p_ft)
{
    const uint64_t nTicks = FileTimeToUInt64(p_ft);
    // The offset is looked up at the instant itself, so a summer and a winter time on the same
    // machine shift by different amounts.
    const int64_t nUnixSecs = FloorDiv(static_cast<int64_t>(nTicks) - kUnixEpochTicks, kTicksPerSec);
    uint64_t nLocal = 0;
    // When the shift would go below tick 0, the result is tick 0.
    ShiftTicks(nTicks, OffsetFromUtcAt(nUnixSecs), nLocal);
    return UInt64ToFileTime(nLocal);
}

win::FILETIME LocalFileTimeToFileTime(const win::FILETIME &p_ft)
{
    uint64_t nUtc = 0;
    // As with the local shift, a result that would fall before 1601 becomes tick 0.
    LocalTicksToUtcTicks(FileTimeToUInt64(p_ft), nUtc);
    return UInt64ToFileTime(nUtc);
}

double FileTimeToDateTime(const win::FILETIME &p_ft, bool p_bToLocal)
{
    const uint64_t nTicks = FileTimeToUInt64(p_bToLocal ? FileTimeToLocalFileTime(p_ft) : p_ft);
    // Ticks equal to kUnixEpochTicks are day 134,774, that is 1970-01-01, which encodes as
    // 25,569.0.
    const QDate date = FileTimeEpoch().addDays(static_cast<int64_t>(nTicks / kTicksPerDay));
    if (!date.isValid() || date.year() > 9999)
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return EncodeDateTime(date, static_cast<int64_t>(nTicks % kTicksPerDay / kTicksPerMSec));
}

bool DateTimeToFileTime(bool p_bFromLocal, double p_dtValue, win::FILETIME &v_ft)
{
    // Zeroed first, so every false return leaves a zero FILETIME.
    v_ft = win::FILETIME();
    QDate date;
    int64_t nMSec = 0;
    if (!DecodeDateTime(p_dtValue, date, nMSec))
        return false;
    // Dates before 1601 have no FILETIME.
    const int64_t nDays = FileTimeEpoch().daysTo(date);
    if (nDays < 0)
        return false;
    const uint64_t nTicks = uint64_t(nDays) * kTicksPerDay + uint64_t(nMSec) * kTicksPerMSec;
    uint64_t nResult = nTicks;
    // A local time in the first hours of 1601 east of Greenwich has no UTC
    // FILETIME.
    if (p_bFromLocal && !LocalTicksToUtcTicks(nTicks, nResult))
        return false;
    v_ft = UInt64ToFileTime(nResult);
    return true;
}

void FileTimeToDateOnly(const win::FILETIME &p_ft, win::FILETIME &v_ft)
{
    const uint64_t nTicks = FileTimeToUInt64(p_ft);
    // Truncates to midnight in whatever base the ticks use: 1.5 days of ticks become exactly 1
    // day.
    v_ft = UInt64ToFileTime(nTicks - nTicks % kTicksPerDay);
}

QString DateTimeToFixedText(double p_dtValue)
{
    QDate date;
    int64_t nMSec = 0;
    if (!DecodeDateTime(p_dtValue, date, nMSec))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    // Milliseconds are dropped, not rounded, so 12:00:00.999 prints as 12:00:00.
    const int64_t nSecs = nMSec / 1000;
    return QString::asprintf("%02d-%02d-%04d %02d:%02d:%02d", date.day(), date.month(), date.year(),
                             int(nSecs / 3600), int(nSecs / 60 % 60), int(nSecs % 60));
}

double FixedTextToDateTime(const QString &p_strText)
{
    // A single token is tried as a date (midnight) and then as a time (on day 0); two tokens must
    // be a date then a time. "10:30" alone gives 0.4375.
    const QStringList parts = p_strText.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QDate date;
    int64_t nMSec = 0;
    if (parts.size() == 1) {
        if (ReadFixedDate(parts[0], date))
            return EncodeDateTime(date, 0);
        if (ReadFixedTime(parts[0], nMSec))
            return EncodeDateTime(DateEpoch(), nMSec);
        // Unreadable text gives 0, the same value as 1899-12-30 midnight.
        return 0;
    }
    if (parts.size() == 2 && ReadFixedDate(parts[0], date) && ReadFixedTime(parts[1], nMSec))
        return EncodeDateTime(date, nMSec);
    return 0;
}

void GeneralizedDateStartup()
{
    // The format is composed once here; later locale changes are not seen while the cache lives.
    QMutexLocker lock(&g_FormatLock);
    g_pDefaultDateTimeFormat = std::make_unique<QString>(ComposeDefaultDateTimeFormat());
}

void GeneralizedDateShutdown()
{
    QMutexLocker lock(&g_FormatLock);
    g_pDefaultDateTimeFormat.reset();
}

QString DefaultDateTimeFormat()
{
    QMutexLocker lock(&g_FormatLock);
    // Without a cache (before startup or after shutdown) the format is composed on each call.
    if (!g_pDefaultDateTimeFormat)
        return ComposeDefaultDateTimeFormat();
    return *g_pDefaultDateTimeFormat;
}

QString FormatDefaultDateTime(double p_dtValue)
{
    // Out-of-range values format as empty text.
    const QDateTime dt = DateTimeToQDateTime(p_dtValue);
    if (!dt.isValid())
        return QString();
    return QLocale::system().toString(dt, DefaultDateTimeFormat());
}

QString ComparisonOperatorToText(TComparisonOperator p_Operator)
{
    // Values past opIn have no text.
    if (p_Operator > opIn)
        return QString();
    return QString::fromLatin1(kOperatorTexts[p_Operator]);
}

TComparisonOperator TextToComparisonOperator(const QString &p_strText)
{
    const QString strText = p_strText.trimmed().toUpper();
    for (int i = opNe; i <= opIn; ++i) {
        if (strText == QString::fromLatin1(kOperatorTexts[i]).toUpper())
            return static_cast<TComparisonOperator>(i);
    }
    // Unknown text falls back to opNe, the same result as "<>".
    return opNe;
}

void RaiseAssignError(const TObject *p_Source, const TObject *p_Target)
{
    throw EConvertError(
        QStringLiteral("Cannot assign a %1 to a %2").arg(ClassNameOf(p_Source), ClassNameOf(p_Target)));
}

// ------------------------------------------------------------ TGeneralDate

TGeneralDate::TGeneralDate()
    : f_DateCategory(dtExact), f_dtDateTime(LocalNow() - 5 * OneSecond), f_strDateFormat(QStringLiteral("yyyy-mm-DD")),
      f_strTimeFormat(QStringLiteral("hh nn ss")), f_chTimeSeparator(QLatin1Char(' ')),
      f_chDateSeparator(QLatin1Char('-'))
{
}

TGeneralDate::~TGeneralDate() = default;

void TGeneralDate::Assign(const TObject *p_Source)
{
    const auto *pSource = dynamic_cast<const TGeneralDate *>(p_Source);
    // RaiseAssignError always throws, so pSource is never dereferenced when null.
    if (!pSource)
        RaiseAssignError(p_Source, this);
    f_chDateSeparator = pSource->f_chDateSeparator;
    f_chTimeSeparator = pSource->f_chTimeSeparator;
    f_DateCategory = pSource->f_DateCategory;
    f_dtDateTime = pSource->f_dtDateTime;
    f_strDateFormat = pSource->f_strDateFormat;
    f_strTimeFormat = pSource->f_strTimeFormat;
}

double TGeneralDate::DateTime() const
{
    // A stored value is returned as it is; the other categories are resolved against the clock on
    // each call.
    if (f_DateCategory == dtExact || f_DateCategory > dt1YearAgo)
        return f_dtDateTime;
    const QDateTime now = QDateTime::currentDateTime();
    QDate date = now.date();
    switch (f_DateCategory) {
    case dtOneMonthAgo: date = date.addMonths(-1); break;
    case dtOneWeekAgo: date = date.addDays(-7); break;
    case dtYesterday: date = date.addDays(-1); break;
    case dtTomorow: date = date.addDays(1); break;
    case dtNextWeek: date = date.addDays(7); break;
    case dtNextMonth: date = date.addMonths(1); break;
    case dt3MonthsAgo: date = date.addMonths(-3); break;
    case dt6MonthsAgo: date = date.addMonths(-6); break;
    case dt1YearAgo: date = date.addMonths(-12); break;
    default: break;
    }
    // The resolved date keeps the current time of day, so two calls a moment apart differ.
    return EncodeDateTime(date, now.time().msecsSinceStartOfDay());
}

int32_t TGeneralDate::Compare(const TGeneralDate *p_objDat) const
{
    // A null date compares as greater than this one.
    if (!p_objDat)
        return -1;
    // Two relative dates order by their category values, not by the moments they resolve to.
    if (f_DateCategory != dtExact && p_objDat->f_DateCategory != dtExact)
        return int32_t(f_DateCategory) - int32_t(p_objDat->f_DateCategory);
    const double dDiff = DateTime() - p_objDat->DateTime();
    // Moments closer than OneSecond are equal, so a difference of half a second gives 0.
    if (std::fabs(dDiff) < OneSecond)
        return 0;
    return dDiff > 0 ? 1 : -1;
}

bool TGeneralDate::CompareWithOperator(const TGeneralDate *p_objDat, TComparisonOperator p_Operator) const
{
    switch (p_Operator) {
    case opNe: return IsNe(p_objDat);
    case opEq: return IsEq(p_objDat);
    case opLe: return IsLe(p_objDat);
    case opGe: return IsGe(p_objDat);
    case opLs: return IsLs(p_objDat);
    case opGt: return IsGt(p_objDat);
    // opIn and any value outside the enum give false.
    default: return false;
    }
}

QString TGeneralDate::CategoryText(TDateCategory p_Category)
{
    // Empty for dtExact and any category missing from kCategoryTexts.
    for (const CategoryEntry &e : kCategoryTexts) {
        if (e.Category == p_Category)
            return QString::fromLatin1(e.pText);
    }
    return QString();
}

QString TGeneralDate::ToString() const
{
    const QString strText = CategoryText(f_DateCategory);
    if (!strText.isEmpty())
        return strText;
    // DateTimeToFixedText throws for values outside the years 1 to 9999.
    try {
        return DateTimeToFixedText(f_dtDateTime);
    } catch (const EConvertError &) {
        // A fixed date that names no calendar day has no text.
        return QString();
    }
}

void TGeneralDate::TryRead(const QString &p_strValue)
{
    const QString strValue = p_strValue.trimmed().toUpper();
    // Category names match ignoring case and surrounding blanks; on a match only the category
    // changes and the stored value is kept.
    for (const CategoryEntry &e : kCategoryTexts) {
        if (strValue.compare(QLatin1String(e.pText), Qt::CaseInsensitive) == 0) {
            f_DateCategory = e.Category;
            return;
        }
    }
    // Any other text replaces the stored value, with 0 when it cannot be read; the category stays
    // as it was.
    f_dtDateTime = FixedTextToDateTime(strValue);
}
