// Reading the string a registry path names, over the fixture registry.

#include "AppTestSupport.h"

#include "app/RegistryTools.h"
#include "platform/Registry.h"

TEST(RegistryToolsTest, ReadsTheStringAPathNames)
{
    apptest::FixtureRegistry registry;
    struct Case
    {
        QString path;
        QString text;
    };
    const QList<Case> cases = {
        {QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\"), QStringLiteral("C:\\Default")},
        {QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Name"), QStringLiteral("value text")},
        {QStringLiteral("hkey_current_user\\software\\x\\NAME"), QStringLiteral("value text")},
        {QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Vendor\\App\\InstallDir"), QStringLiteral("D:\\y")},
        // Bounded by the data and cut at the first zero character.
        {QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Bounded"), QStringLiteral("AB")},
        {QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Nul"), QStringLiteral("A")},
        // Short root names, unknown roots, missing keys and values: nothing.
        {QStringLiteral("HKCU\\Software\\X\\Name"), QString()},
        {QStringLiteral("HKEY_CURRENT_CONFIG\\Software\\X\\Name"), QString()},
        {QStringLiteral("HKEY_CURRENT_USER\\Software\\Nothing\\Name"), QString()},
        {QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Missing"), QString()},
        {QStringLiteral("HKEY_CURRENT_USER"), QString()},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReadRegistryStringByPath(c.path), c.text) << c.path.toStdString();
}

TEST(RegistryToolsTest, ValueOfAnotherTypeRaises)
{
    apptest::FixtureRegistry registry;
    EXPECT_THROW(ReadRegistryStringByPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Answer")),
                 ERegistryException);
    // Reading never creates the key it was asked for.
    ReadRegistryStringByPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\New\\Value"));
    TRegistry check(win::KEY_READ);
    check.SetRootKey(win::HKEY_CURRENT_USER);
    EXPECT_FALSE(check.KeyExists(QStringLiteral("Software\\New")));
}
