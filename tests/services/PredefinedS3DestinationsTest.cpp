/*
 * Checks the table of predefined S3-compatible destinations built by
 * PredefinedS3DestinationsStartup and looked up by numeric id through TVfsS3Compatible. It covers
 * the sorted selection list, the "code=name" region and storage-class lines, per-id flags,
 * endpoints and icon indices, and what lookups give for unknown ids or after shutdown. The fixture
 * loads the map before each test and frees it after, so every test starts from a fresh table.
 */
#include "services/PredefinedS3Destinations.h"

#include <gtest/gtest.h>

#include <set>

namespace {

class PredefinedS3Destinations : public ::testing::Test
{
protected:
    void SetUp() override { PredefinedS3DestinationsStartup(); }
    void TearDown() override { PredefinedS3DestinationsShutdown(); }
};

// Ids run from 0 to 41, which is 42 records; the list has 40 because Amazon (id 0) and Google (id
// 15) are left out, with either value of the exclude flag.
TEST_F(PredefinedS3Destinations, SelectionListIsSortedAndLeavesOutAmazonAndGoogle)
{
    for (bool exclude : {false, true}) {
        TStringList list;
        list.SetOwnsObjects(true);
        // The stale line shows that the list is cleared before it is filled.
        list.Add("stale line");
        TVfsS3Compatible::FillSortedPredefinedConfigs(list, exclude);
        ASSERT_EQ(list.Count(), 40);
        // The fill turns ownership off, so freeing the list leaves the map's records alive.
        EXPECT_FALSE(list.OwnsObjects()) << "the map owns the records";
        const QStringList expected = {
            "Akaza", "Aruba Cloud Czech", "Aruba Cloud France", "Aruba Cloud Germany", "Aruba Cloud Italy",
            "Aruba Cloud UK", "Caringo", "CenturyLink", "Cisco", "Cloudian", "Connectria", "Constant", "DDN",
            "dinCloud", "DreamObjects", "Dunkel", "Exoscale", "GreenQloud", "HGST", "Hitachi", "HostEurope",
            "IDC Frontier", "LeoNovus", "Mandic", "Minio", "NetApp", "NiftyClouds", "Numergy", "QNAP", "Revera",
            "Scality", "Seeweb", "SwiftStack", "T Cloud", "ThinkOn", "Tiscali", "vCloud Air (EMC)", "Verizon",
            "Walrus", "Zettagrid"};
        EXPECT_EQ(list.ToStringList(), expected);
        for (int i = 0; i < list.Count(); ++i) {
            // Each list object is the very record the map returns for its id, with a matching
            // name.
            const auto *record = dynamic_cast<const TS3CompatibleStorage *>(list.Objects(i));
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record, TVfsS3Compatible::GetPredefinedConfig(record->Id));
            EXPECT_EQ(record->Name, list.Strings(i));
        }
    }
}

TEST_F(PredefinedS3Destinations, RegionsAndStorageClassesBecomeCodeEqualsNameLines)
{
    // Regions are stored as "code=name" lines in table order, for example the first Google line
    // maps northamerica-northeast1 to Montréal.
    const PTS3CompatibleStorage google = TVfsS3Compatible::GetPredefinedConfig(15);
    ASSERT_NE(google, nullptr);
    EXPECT_EQ(google->Name, "Google Cloud Storage");
    EXPECT_EQ(google->Regions.size(), 20);
    EXPECT_EQ(google->Regions.first(), QString::fromUtf8("northamerica-northeast1=Montréal"));
    EXPECT_EQ(google->Regions.last(), "asia=Asia Multi-Region");
    EXPECT_TRUE(google->Regions.contains("us=United States Multi-Region"));
    EXPECT_EQ(google->StorageClasses.at(1), "multi_regional=Multi-Regional Storage (Select a Multi-Region)");

    const PTS3CompatibleStorage amazon = TVfsS3Compatible::GetPredefinedConfig(0);
    ASSERT_NE(amazon, nullptr);
    EXPECT_EQ(amazon->Regions.size(), 18);
    EXPECT_EQ(amazon->Regions.last(), QString::fromUtf8("sa-east-1=South America (São Paulo)"));
    EXPECT_EQ(amazon->StorageClasses.size(), 4);
    EXPECT_EQ(TVfsS3Compatible::GetPredefinedConfig(24)->Regions.at(4), "us-gov-west-1=US West Government");
    // Id 14 has just two regions.
    EXPECT_EQ(TVfsS3Compatible::GetPredefinedConfig(14)->Regions, (QStringList{"CH-DK-2=Swiss", "DE-FRA-1=Germany"}));

    const PTS3CompatibleStorage akaza = TVfsS3Compatible::GetPredefinedConfig(1);
    ASSERT_NE(akaza, nullptr);
    // A record without regions or storage classes has empty lists.
    EXPECT_TRUE(akaza->Regions.isEmpty());
    EXPECT_TRUE(akaza->StorageClasses.isEmpty());
}

TEST_F(PredefinedS3Destinations, RowsCarryTheirAbilitiesEndpointsAndIcons)
{
    // Only these ids have an empty endpoint.
    const std::set<int> userEndpoint = {0, 3, 9, 17, 18, 27, 36};
    // These records share id 2's icon.
    const std::set<int> aruba = {2, 38, 39, 40, 41};
    std::set<int32_t> ownIcons;
    int withPort = 0;
    // Every record is loaded, carries its own id and starts disabled.
    for (int id = 0; id < 42; ++id) {
        const PTS3CompatibleStorage s = TVfsS3Compatible::GetPredefinedConfig(static_cast<uint16_t>(id));
        ASSERT_NE(s, nullptr) << id;
        EXPECT_EQ(s->Id, id);
        EXPECT_FALSE(s->Enabled);
        EXPECT_EQ(s->Endpoint.isEmpty(), userEndpoint.count(id) == 1) << id;
        withPort += s->Endpoint.contains(QLatin1Char(':'));
        // A preset never sends keys to a guessed host: a documented public
        // endpoint, or a host that cannot resolve.
        const QString host = s->Endpoint.section(QLatin1Char(':'), 0, 0);
        EXPECT_TRUE(host.isEmpty() || host.endsWith(QStringLiteral(".invalid")) ||
                    QStringList({"storage.googleapis.com", "sos-ch-dk-2.exo.io", "objects-us-east-1.dream.io"})
                        .contains(host))
            << id << ' ' << host.toStdString();
        EXPECT_EQ(s->SupportsVirtualPaths, id == 0 || id == 12 || id == 15) << id;
        EXPECT_EQ(s->SupportsV4Signature, id == 0 || id == 12 || id == 14 || id == 23) << id;
        // Apart from the shared icon of the ids in aruba, and id 0, every record has an icon index
        // of its own.
        if (aruba.count(id)) {
            EXPECT_EQ(s->ImageIdx, TVfsS3Compatible::GetPredefinedConfig(2)->ImageIdx);
        } else if (id != 0) {
            EXPECT_TRUE(ownIcons.insert(s->ImageIdx).second) << "icon shared by " << id;
        }
    }
    EXPECT_EQ(withPort, 8);
    // Id 0 has no icon (-1), while ids 15, 23 and 12 take indices 0, 1 and 2.
    EXPECT_EQ(TVfsS3Compatible::GetPredefinedConfig(0)->ImageIdx, -1);
    EXPECT_EQ(TVfsS3Compatible::GetPredefinedConfig(15)->ImageIdx, 0);
    EXPECT_EQ(TVfsS3Compatible::GetPredefinedConfig(23)->ImageIdx, 1);
    EXPECT_EQ(TVfsS3Compatible::GetPredefinedConfig(12)->ImageIdx, 2);
    // The shared icon appears on no other record.
    EXPECT_EQ(ownIcons.count(TVfsS3Compatible::GetPredefinedConfig(2)->ImageIdx), 0u);
}

TEST_F(PredefinedS3Destinations, UnknownIdsAndUnloadedMapGiveNothing)
{
    // 42 is one past the last id; the largest 16-bit id is unknown too.
    EXPECT_EQ(TVfsS3Compatible::GetPredefinedConfig(42), nullptr);
    EXPECT_EQ(TVfsS3Compatible::GetPredefinedConfig(UINT16_MAX), nullptr);

    const PTS3CompatibleStorage before = TVfsS3Compatible::GetPredefinedConfig(5);
    PredefinedS3DestinationsStartup();
    EXPECT_EQ(TVfsS3Compatible::GetPredefinedConfig(5), before) << "a second start-up keeps the loaded map";

    // After shutdown lookups give null and a fill leaves the list empty, clearing what it held.
    PredefinedS3DestinationsShutdown();
    EXPECT_EQ(TVfsS3Compatible::GetPredefinedConfig(5), nullptr);
    TStringList list;
    list.Add("old");
    TVfsS3Compatible::FillSortedPredefinedConfigs(list, false);
    EXPECT_EQ(list.Count(), 0);
}

} // namespace
