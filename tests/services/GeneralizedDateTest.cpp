/*
 * Exercises TGeneralDate, which holds either an exact date-time or a relative category resolved
 * against the current time, together with helpers converting between double date-times, fixed
 * texts, comparison-operator texts and FILETIME values. Dt builds a local date-time value and Ft a
 * UTC FILETIME, so expectations read as calendar dates. The LocalZone fixture pins TZ to
 * Europe/Berlin for the zone-dependent conversions and restores the prior setting afterwards.
 */
#include "services/GeneralizedDate.h"

#include "platform/PlatformErrors.h"
#include "services/CvList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// Local calendar moment as the double date-time the code under test uses; 0 prints as 30-12-1899
// 00:00:00 in the tests below.
double Dt(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, m, d), QTime(h, n, s, ms)));
}

// FILETIME of a UTC calendar moment.
win::FILETIME Ft(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0)
{
    const QDateTime dt(QDate(y, m, d), QTime(h, n, s, ms), Qt::UTC);
    // Unix milliseconds plus the milliseconds from 1601 to 1970 count from the FILETIME epoch, and
    // multiplying by 10000 turns them into 100-ns ticks.
    return UInt64ToFileTime(uint64_t(dt.toMSecsSinceEpoch() + 11644473600000ll) * 10000);
}

class LocalZone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *pOld = std::getenv("TZ");
        // Whether TZ existed is kept apart from its text so that TearDown can unset it rather than
        // set it empty.
        f_bHadTz = pOld != nullptr;
        if (pOld)
            f_OldTz = pOld;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override
    {
        if (f_bHadTz)
            setenv("TZ", f_OldTz.c_str(), 1);
        else
            unsetenv("TZ");
        // tzset makes the C library reread TZ after each change.
        tzset();
    }
    bool f_bHadTz = false;
    std::string f_OldTz;
};

TEST(GeneralDate, CompareTable)
{
    struct Side { TDateCategory cat; double dt; };
    struct Case { Side a; Side b; int expected; };
    const double dYesterday = LocalNow() - 1;
    // Exact dates compare to the whole second: 900 ms apart gives 0 either way round, one second
    // gives -1 or 1. Two relative categories compare by category alone, the 9 showing results
    // beyond -1..1, and equal categories are equal whatever their stored dates. A category against
    // an exact date compares the resolved moment, so today lies after yesterday's exact value.
    const Case cases[] = {
        {{dtExact, Dt(2020, 5, 1, 10)}, {dtExact, Dt(2020, 5, 1, 10, 0, 0, 900)}, 0},
        {{dtExact, Dt(2020, 5, 1, 10, 0, 0, 900)}, {dtExact, Dt(2020, 5, 1, 10)}, 0},
        {{dtExact, Dt(2020, 5, 1, 10)}, {dtExact, Dt(2020, 5, 1, 10, 0, 1)}, -1},
        {{dtExact, Dt(2020, 5, 1, 10, 0, 1)}, {dtExact, Dt(2020, 5, 1, 10)}, 1},
        {{dtYesterday, 0}, {dtToday, 0}, -1},
        {{dt1YearAgo, 0}, {dtOneMonthAgo, 0}, 9}, // categories, not dates
        {{dtNextWeek, 0}, {dtNextWeek, Dt(2000, 1, 1)}, 0},
        {{dtToday, 0}, {dtExact, dYesterday}, 1},
        {{dtExact, dYesterday}, {dtOneWeekAgo, 0}, 1},
    };
    for (const Case &c : cases) {
        TGeneralDate a, b;
        a.SetCategory(c.a.cat);
        a.SetDateTime(c.a.dt);
        b.SetCategory(c.b.cat);
        b.SetDateTime(c.b.dt);
        EXPECT_EQ(a.Compare(&b), c.expected) << int(c.a.cat) << " vs " << int(c.b.cat);
    }

    TGeneralDate yearAgo, monthAgo;
    yearAgo.SetCategory(dt1YearAgo);
    monthAgo.SetCategory(dtOneMonthAgo);
    EXPECT_TRUE(yearAgo.IsGt(&monthAgo));
    EXPECT_TRUE(yearAgo.CompareWithOperator(&monthAgo, opGt));
    // opIn holds for neither pair of categories, not even a date with itself.
    EXPECT_FALSE(yearAgo.CompareWithOperator(&monthAgo, opIn));
    EXPECT_FALSE(yearAgo.CompareWithOperator(&yearAgo, opIn));

    // A missing date orders after any date.
    EXPECT_EQ(yearAgo.Compare(nullptr), -1);
    for (TComparisonOperator op : {opNe, opLs, opLe})
        EXPECT_TRUE(yearAgo.CompareWithOperator(nullptr, op)) << int(op);
    for (TComparisonOperator op : {opEq, opGt, opGe, opIn})
        EXPECT_FALSE(yearAgo.CompareWithOperator(nullptr, op)) << int(op);
}

TEST(GeneralDate, ResolvesRelativeDatesFromNow)
{
    struct Case { TDateCategory cat; int days; int months; };
    const Case cases[] = {
        {dtOneWeekAgo, -7, 0}, {dtYesterday, -1, 0}, {dtToday, 0, 0},  {dtTomorow, 1, 0},
        {dtNextWeek, 7, 0},    {dtOneMonthAgo, 0, -1}, {dtNextMonth, 0, 1}, {dt3MonthsAgo, 0, -3},
        {dt6MonthsAgo, 0, -6}, {dt1YearAgo, 0, -12},
    };
    for (const Case &c : cases) {
        TGeneralDate d;
        d.SetCategory(c.cat);
        // The stored 12345 is ignored for relative categories: DateTime is computed from the
        // current time, shifted by days or calendar months, within a two-second allowance.
        d.SetDateTime(12345);
        const QDateTime now = QDateTime::currentDateTime();
        const double dExpected = QDateTimeToDateTime(now.addDays(c.days).addMonths(c.months));
        EXPECT_NEAR(d.DateTime(), dExpected, 2 * OneSecond) << int(c.cat);
    }
    TGeneralDate fixed;
    fixed.SetDateTime(12345.5);
    EXPECT_EQ(fixed.DateTime(), 12345.5);
    TGeneralDate fresh;
    // A new object's date is five seconds before now, give or take one second.
    EXPECT_NEAR(fresh.DateTime(), LocalNow() - 5 * OneSecond, OneSecond);
}

TEST(GeneralDate, TextsReadAndWrite)
{
    TGeneralDate d;
    d.SetDateTime(Dt(2019, 4, 3, 10, 20, 30));
    EXPECT_EQ(d.ToString(), QStringLiteral("03-04-2019 10:20:30"));
    // Names are read ignoring surrounding spaces and case; they set the category while the fixed
    // date stays as it was.
    d.TryRead(QStringLiteral("  Today "));
    EXPECT_EQ(d.Category(), dtToday);
    EXPECT_EQ(d.ToString(), QStringLiteral("today"));
    d.SetCategory(dt6MonthsAgo);
    EXPECT_EQ(d.ToString(), QStringLiteral("six months ago"));
    d.TryRead(QStringLiteral("ONE YEAR AGO"));
    EXPECT_EQ(d.Category(), dt1YearAgo);
    d.SetCategory(dtExact);
    EXPECT_DOUBLE_EQ(d.DateTime(), Dt(2019, 4, 3, 10, 20, 30)) << "a relative text keeps the fixed date";

    // A date text leaves the category as it was.
    TGeneralDate fresh;
    fresh.TryRead(QStringLiteral("03-04-2019 10:20:30"));
    EXPECT_EQ(fresh.Category(), dtExact);
    EXPECT_DOUBLE_EQ(fresh.DateTime(), Dt(2019, 4, 3, 10, 20, 30));
    // An unreadable text sets the date to 0, which prints as 30-12-1899; NaN and out-of-range
    // values print as empty.
    fresh.TryRead(QStringLiteral("garbage"));
    EXPECT_EQ(fresh.DateTime(), 0.0);
    EXPECT_EQ(fresh.ToString(), QStringLiteral("30-12-1899 00:00:00"));

    fresh.SetDateTime(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(fresh.ToString(), QString());
    fresh.SetDateTime(1e9);
    EXPECT_EQ(fresh.ToString(), QString());
}

TEST(GeneralDate, AssignCopiesEverythingAndRefusesOtherClasses)
{
    TGeneralDate src;
    src.SetCategory(dtNextWeek);
    src.SetDateTime(40000.25);
    src.SetDFormat(QStringLiteral("d"));
    src.SetTFormat(QStringLiteral("t"));
    src.SetDSeparator(QLatin1Char('/'));
    src.SetTSeparator(QLatin1Char('.'));
    TGeneralDate dst;
    dst.Assign(&src);
    EXPECT_EQ(dst.Category(), dtNextWeek);
    // Switched to exact before reading, since a relative category would make DateTime resolve from
    // now instead of returning the copied 40000.25.
    dst.SetCategory(dtExact);
    EXPECT_EQ(dst.DateTime(), 40000.25);
    EXPECT_EQ(dst.DFormat(), QStringLiteral("d"));
    EXPECT_EQ(dst.TFormat(), QStringLiteral("t"));
    EXPECT_EQ(dst.DSeparator(), QLatin1Char('/'));
    EXPECT_EQ(dst.TSeparator(), QLatin1Char('.'));

    TCvList other(false);
    try {
        dst.Assign(&other);
        FAIL() << "no error";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot assign a TCvList to a TGeneralDate"));
    }
    // Null is refused with the same exception type.
    EXPECT_THROW(dst.Assign(nullptr), EConvertError);
}

TEST(DateHelpers, FixedTextForms)
{
    struct Case { const char *text; double expected; };
    // Day-month-year order, single digits allowed, seconds optional, and a date or time alone, a
    // lone time falling on day 0. -1.25 is 29-12-1899 06:00: the integer part counts a day back
    // and the quarter-day fraction is the time within it. Impossible dates, hour 24, other field
    // orders or separators, empty text and trailing text all give 0.
    const Case cases[] = {
        {"03-04-2019 10:20:30", Dt(2019, 4, 3, 10, 20, 30)},
        {"3-4-2019 9:05", Dt(2019, 4, 3, 9, 5)},
        {"03-04-2019", Dt(2019, 4, 3)},
        {"10:20:30", Dt(1899, 12, 30, 10, 20, 30)},
        {"29-12-1899 06:00:00", -1.25},
        {"31-02-2019 10:00:00", 0},
        {"03-04-2019 24:00:00", 0},
        {"2019-04-03 10:20:30", 0},
        {"03.04.2019", 0},
        {"", 0},
        {"03-04-2019 10:20:30 x", 0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(FixedTextToDateTime(QString::fromLatin1(c.text)), c.expected) << c.text;

    EXPECT_EQ(DateTimeToFixedText(-1.25), QStringLiteral("29-12-1899 06:00:00"));
    EXPECT_EQ(DateTimeToFixedText(Dt(1, 1, 1, 23, 59, 59)), QStringLiteral("01-01-0001 23:59:59"));
    // The day after 31-12-9999 cannot be written and throws.
    EXPECT_THROW(DateTimeToFixedText(Dt(9999, 12, 31) + 1), EConvertError);
}

TEST(DateHelpers, OperatorTexts)
{
    struct Case { const char *text; TComparisonOperator op; };
    // Texts are trimmed; an unknown text such as => and the empty text fall back to opNe.
    const Case cases[] = {
        {"<>", opNe}, {" = ", opEq}, {"<=", opLe}, {">=", opGe}, {"<", opLs},
        {">", opGt},  {" IN INTERVAL ", opIn}, {"=>", opNe}, {"", opNe},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TextToComparisonOperator(QString::fromLatin1(c.text)), c.op) << c.text;
    // Every operator from opNe to opIn survives a round trip through its text.
    for (int i = opNe; i <= opIn; ++i) {
        const auto op = static_cast<TComparisonOperator>(i);
        EXPECT_EQ(TextToComparisonOperator(ComparisonOperatorToText(op)), op);
    }
}

TEST(DateHelpers, FileTimesWithoutZone)
{
    win::FILETIME day;
    // Truncates to midnight of the same UTC day, dropping the time and milliseconds.
    FileTimeToDateOnly(Ft(2019, 4, 3, 10, 20, 30, 500), day);
    EXPECT_EQ(FileTimeToUInt64(day), FileTimeToUInt64(Ft(2019, 4, 3)));

    EXPECT_DOUBLE_EQ(FileTimeToDateTime(Ft(2019, 4, 3, 10, 20, 30, 500), false), Dt(2019, 4, 3, 10, 20, 30, 500));
    // With false no zone is applied; the zero FILETIME is 1601-01-01, and a value too large to
    // convert throws.
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(win::FILETIME(), false), Dt(1601, 1, 1));
    EXPECT_THROW(FileTimeToDateTime(UInt64ToFileTime(~0ull >> 1), false), EConvertError);

    win::FILETIME ft;
    ASSERT_TRUE(DateTimeToFileTime(false, Dt(2019, 4, 3, 10, 20, 30, 500), ft));
    EXPECT_EQ(FileTimeToUInt64(ft), FileTimeToUInt64(Ft(2019, 4, 3, 10, 20, 30, 500)));
    ASSERT_TRUE(DateTimeToFileTime(false, Dt(1601, 1, 1), ft));
    EXPECT_EQ(FileTimeToUInt64(ft), 0u);
    // A moment before 1601 cannot be stored and the call returns false; ft still holds the 0 from
    // the previous call.
    EXPECT_FALSE(DateTimeToFileTime(false, Dt(1600, 12, 31, 23, 59, 59), ft));
    EXPECT_EQ(FileTimeToUInt64(ft), 0u);
}

TEST_F(LocalZone, FileTimesFollowTheZoneOfTheirDate)
{
    // Berlin: UTC+1 in winter, UTC+2 in summer.
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(Ft(2019, 1, 15, 10), true), Dt(2019, 1, 15, 11));
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(Ft(2019, 7, 15, 10), true), Dt(2019, 7, 15, 12));

    win::FILETIME ft;
    // The reverse takes Berlin's summer offset off again and keeps the 250 ms.
    ASSERT_TRUE(DateTimeToFileTime(true, Dt(2019, 7, 15, 12, 0, 0, 250), ft));
    EXPECT_EQ(FileTimeToUInt64(ft), FileTimeToUInt64(Ft(2019, 7, 15, 10, 0, 0, 250)));

    // The 100-ns part survives the FILETIME-level conversion both ways.
    const win::FILETIME precise = UInt64ToFileTime(FileTimeToUInt64(Ft(2019, 1, 15, 10)) + 1234567);
    const win::FILETIME local = FileTimeToLocalFileTime(precise);
    // In January local time runs 3600 * 10^7 ticks ahead, and the round trip restores the extra
    // 1234567 ticks exactly.
    EXPECT_EQ(FileTimeToUInt64(local) - FileTimeToUInt64(precise), 3600ull * 10000000);
    EXPECT_EQ(FileTimeToUInt64(LocalFileTimeToFileTime(local)), FileTimeToUInt64(precise));

    // Local midnight of 1 January 1601 lies before the first UTC FILETIME.
    EXPECT_FALSE(DateTimeToFileTime(true, Dt(1601, 1, 1), ft));
}

TEST(DateHelpers, DefaultFormatIsComposedOnceAndUsed)
{
    // Startup composes the default format; only a space in it and no trailing t are pinned, and
    // formatting must match the system locale applied with that format.
    GeneralizedDateStartup();
    const QString strFormat = DefaultDateTimeFormat();
    EXPECT_TRUE(strFormat.contains(QLatin1Char(' ')));
    EXPECT_FALSE(strFormat.endsWith(QLatin1Char('t'))) << strFormat.toStdString();
    const double dValue = Dt(2019, 4, 3, 10, 20, 30);
    EXPECT_EQ(FormatDefaultDateTime(dValue),
              QLocale::system().toString(DateTimeToQDateTime(dValue), strFormat));
    // A value with no calendar date, such as infinity, formats as empty.
    EXPECT_EQ(FormatDefaultDateTime(std::numeric_limits<double>::infinity()), QString());
    GeneralizedDateShutdown();
    // After shutdown the composed format is still returned unchanged.
    EXPECT_EQ(DefaultDateTimeFormat(), strFormat);
}

} // namespace
