/*
 * Builds the catalog of predefined S3-compatible services. PredefinedS3DestinationsStartup reads
 * the static table of rows once and turns it into a map of heap records keyed by id. Each record's
 * region and storage-class lists become "code=display name" lines, with names translated at that
 * moment. FillSortedPredefinedConfigs and GetPredefinedConfig only read the map and hand out
 * pointers to its records, which stay valid from start-up until PredefinedS3DestinationsShutdown
 * frees the map. Before start-up or after shutdown, both behave as for an empty catalog.
 */
#include "services/PredefinedS3Destinations.h"

#include <QCoreApplication>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// Context of the translatable display names.
const char *const TR_CONTEXT = "PredefinedS3Destinations";

// One service as written in the table. Startup copies each field into the TS3CompatibleStorage
// field of the same name, except Regions and StorageClasses, which PairsToLines reshapes.
struct TStorageRow {
    // The key of the map. Two rows with the same id would leave only the later one, since Startup
    // assigns by id.
    uint16_t Id;
    const char *Name;
    const char *Endpoint;
    bool SupportsVirtualPaths;
    bool SupportsV4Signature;
    // One of the IMG_ values below, or IMG_FIRST_OWN plus an offset.
    int32_t ImageIdx;
    // Code, display name, code, display name, ...
    std::vector<const char *> Regions;
    // Same pair layout as Regions; empty when the service offers no choice of class.
    std::vector<const char *> StorageClasses;
};

// Icon indexes into the host's image list.
enum : int32_t {
    // Several rows may share an index: rows 2 and 38 to 41 all use IMG_ARUBA.
    IMG_NONE = -1, IMG_GOOGLE = 0, IMG_MINIO = 1, IMG_DUNKEL = 2, IMG_ARUBA = 3, IMG_FIRST_OWN = 4,
};

// The first text of each pair is used as it is. The second is only marked for translation here and
// is translated later by PairsToLines under TR_CONTEXT, so the context literal in every
// QT_TRANSLATE_NOOP must stay equal to TR_CONTEXT or the translated name is never found. Lists
// keep an even count, since a lone last text is dropped.
const std::vector<const char *> AWS_REGIONS = {
    "us-east-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US East (N. Virginia)"),
    "us-east-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US East (Ohio)"),
    "us-west-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US West (N. California)"),
    "us-west-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US West (Oregon)"),
    "ca-central-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Canada (Central)"),
    "ap-south-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Asia Pacific (Mumbai)"),
    "ap-northeast-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Asia Pacific (Seoul)"),
    "ap-northeast-3", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Asia Pacific (Osaka-Local)"),
    "ap-southeast-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Asia Pacific (Singapore)"),
    "ap-southeast-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Asia Pacific (Sydney)"),
    "ap-northeast-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Asia Pacific (Tokyo)"),
    "cn-north-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "China (Beijing)"),
    "cn-northwest-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "China (Ningxia)"),
    "eu-central-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "EU (Frankfurt)"),
    "eu-west-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "EU (Ireland)"),
    "eu-west-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "EU (London)"),
    "eu-west-3", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "EU (Paris)"),
    "sa-east-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "South America (São Paulo)"),
};

// Pairs of storage-class code and display name, in the same layout as the region lists.
const std::vector<const char *> AWS_STORAGE_CLASSES = {
    "STANDARD", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Standard"),
    "STANDARD_IA", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Standard - Infrequent Access Storage"),
    "ONEZONE_IA", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "One Zone - Infrequent Access Storage"),
    "REDUCED_REDUNDANCY", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Reduced redundancy (not recommended)"),
};

const std::vector<const char *> CENTURYLINK_REGIONS = {
    "canada", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Canada"),
    "uswest", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US-West"),
    "useast", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US-East"),
    "germany", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Germany"),
};

const std::vector<const char *> EXOSCALE_REGIONS = {
    "CH-DK-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Swiss"),
    "DE-FRA-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Germany"),
};

// Besides single regions, this list ends with multi-region codes. The display names in
// GOOGLE_STORAGE_CLASSES tell the user which kind of entry each class needs.
const std::vector<const char *> GOOGLE_REGIONS = {
    "northamerica-northeast1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Montréal"),
    "us-central1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Iowa"),
    "us-east1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "South Carolina"),
    "us-east4", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Northern Virginia"),
    "us-west1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Oregon"),
    "us-west2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Los Angeles"),
    "southamerica-east1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "São Paulo"),
    "europe-north1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Finland"),
    "europe-west1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Belgium"),
    "europe-west2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "London"),
    "europe-west3", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Frankfurt"),
    "europe-west4", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Netherlands"),
    "asia-east1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Taiwan"),
    "asia-northeast1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Tokyo"),
    "asia-south1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Mumbai"),
    "asia-southeast1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Singapore"),
    "australia-southeast1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Sydney"),
    "us", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "United States Multi-Region"),
    "eu", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "European Union Multi-Region"),
    "asia", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Asia Multi-Region"),
};

const std::vector<const char *> GOOGLE_STORAGE_CLASSES = {
    "regional", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Regional Storage (Select a single region)"),
    "multi_regional", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Multi-Regional Storage (Select a Multi-Region)"),
    "nearline", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Nearline Storage"),
    "coldline", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Coldline Storage"),
};

// Shares many codes with AWS_REGIONS, but several display names differ: ap-south-1, for one, shows
// as "Mumbai" here.
const std::vector<const char *> NETAPP_REGIONS = {
    "us-east-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US East (N. Virginia)"),
    "us-east-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US East (Ohio)"),
    "us-west-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US West (N. California)"),
    "us-west-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US West (Oregon)"),
    "us-gov-west-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "US West Government"),
    "ca-central-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Central Canada"),
    "sa-east-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "South America (São Paulo)"),
    "eu-west-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "EU (Ireland)"),
    "eu-west-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "EU (London)"),
    "eu-west-3", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "EU (Paris)"),
    "eu-central-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Frankfurt"),
    "ap-south-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Mumbai"),
    "ap-southeast-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Singapore"),
    "ap-northeast-1", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Tokyo"),
    "ap-northeast-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Asia Pacific (Seoul)"),
    "ap-southeast-2", QT_TRANSLATE_NOOP("PredefinedS3Destinations", "Asia Pacific (Sydney)"),
};

// The row's position is its id.
//
// Endpoints: a preset sends the user's keys to its host, so a host stands
// here only where it is the service's documented public endpoint:
//   15 Google Cloud Storage  storage.googleapis.com
//   14 Exoscale              sos-ch-dk-2.exo.io
//   11 DreamObjects          objects-us-east-1.dream.io
// Every other service with a fixed endpoint has a host under the reserved
// ".invalid" domain (its port kept), which never resolves: nothing is sent
// anywhere until someone who knows the service's real host puts it here.
const std::vector<TStorageRow> &StorageRows()
{
    // Built on the first call and kept until the process ends; the language guarantees that this
    // first construction happens once even when threads call at the same time. Each row holds its
    // own copy of its region and class vectors, and an empty endpoint means the user must enter
    // the host.
    static const std::vector<TStorageRow> s_Rows = {
        {0, "Amazon S3 Storage", "", true, true, IMG_NONE, AWS_REGIONS, AWS_STORAGE_CLASSES},
        {1, "Akaza", "akaza.endpoint.invalid", false, false, IMG_FIRST_OWN + 0, {}, {}},
        {2, "Aruba Cloud Italy", "aruba-cloud-italy.endpoint.invalid", false, false, IMG_ARUBA, {}, {}},
        {3, "Caringo", "", false, false, IMG_FIRST_OWN + 1, {}, {}},
        {4, "CenturyLink", "centurylink.endpoint.invalid", false, false, IMG_FIRST_OWN + 2, CENTURYLINK_REGIONS, {}},
        {5, "Cisco", "cisco.endpoint.invalid", false, false, IMG_FIRST_OWN + 3, {}, {}},
        {6, "Cloudian", "cloudian.endpoint.invalid:8080", false, false, IMG_FIRST_OWN + 4, {}, {}},
        {7, "Connectria", "connectria.endpoint.invalid:8443", false, false, IMG_FIRST_OWN + 5, {}, {}},
        {8, "Constant", "constant.endpoint.invalid", false, false, IMG_FIRST_OWN + 6, {}, {}},
        {9, "DDN", "", false, false, IMG_FIRST_OWN + 7, {}, {}},
        {10, "dinCloud", "dincloud.endpoint.invalid", false, false, IMG_FIRST_OWN + 8, {}, {}},
        {11, "DreamObjects", "objects-us-east-1.dream.io", false, false, IMG_FIRST_OWN + 9, {}, {}},
        {12, "Dunkel", "dunkel.endpoint.invalid", true, true, IMG_DUNKEL, {}, {}},
        {13, "T Cloud", "t-cloud.endpoint.invalid", false, false, IMG_FIRST_OWN + 10, {}, {}},
        {14, "Exoscale", "sos-ch-dk-2.exo.io", false, true, IMG_FIRST_OWN + 11, EXOSCALE_REGIONS, {}},
        {15, "Google Cloud Storage", "storage.googleapis.com", true, false, IMG_GOOGLE, GOOGLE_REGIONS,
         GOOGLE_STORAGE_CLASSES},
        {16, "GreenQloud", "greenqloud.endpoint.invalid", false, false, IMG_FIRST_OWN + 12, {}, {}},
        {17, "HGST", "", false, false, IMG_FIRST_OWN + 13, {}, {}},
        {18, "Hitachi", "", false, false, IMG_FIRST_OWN + 14, {}, {}},
        {19, "HostEurope", "hosteurope.endpoint.invalid", false, false, IMG_FIRST_OWN + 15, {}, {}},
        {20, "IDC Frontier", "idc-frontier.endpoint.invalid", false, false, IMG_FIRST_OWN + 16, {}, {}},
        {21, "LeoNovus", "leonovus.endpoint.invalid:8443", false, false, IMG_FIRST_OWN + 17, {}, {}},
        {22, "Mandic", "mandic.endpoint.invalid:8080", false, false, IMG_FIRST_OWN + 18, {}, {}},
        {23, "Minio", "minio.endpoint.invalid:9000", false, true, IMG_MINIO, {}, {}},
        {24, "NetApp", "netapp.endpoint.invalid:8082", false, false, IMG_FIRST_OWN + 19, NETAPP_REGIONS, {}},
        {25, "NiftyClouds", "niftyclouds.endpoint.invalid", false, false, IMG_FIRST_OWN + 20, {}, {}},
        {26, "Numergy", "numergy.endpoint.invalid", false, false, IMG_FIRST_OWN + 21, {}, {}},
        {27, "QNAP", "", false, false, IMG_FIRST_OWN + 22, {}, {}},
        {28, "Revera", "revera.endpoint.invalid:8443", false, false, IMG_FIRST_OWN + 23, {}, {}},
        {29, "Scality", "scality.endpoint.invalid", false, false, IMG_FIRST_OWN + 24, {}, {}},
        {30, "Seeweb", "seeweb.endpoint.invalid", false, false, IMG_FIRST_OWN + 25, {}, {}},
        {31, "SwiftStack", "swiftstack.endpoint.invalid:8080", false, false, IMG_FIRST_OWN + 26, {}, {}},
        {32, "ThinkOn", "thinkon.endpoint.invalid", false, false, IMG_FIRST_OWN + 27, {}, {}},
        {33, "Tiscali", "tiscali.endpoint.invalid", false, false, IMG_FIRST_OWN + 28, {}, {}},
        {34, "vCloud Air (EMC)", "vcloud-air-emc.endpoint.invalid", false, false, IMG_FIRST_OWN + 29, {}, {}},
        {35, "Verizon", "verizon.endpoint.invalid", false, false, IMG_FIRST_OWN + 30, {}, {}},
        {36, "Walrus", "", false, false, IMG_FIRST_OWN + 31, {}, {}},
        {37, "Zettagrid", "zettagrid.endpoint.invalid", false, false, IMG_FIRST_OWN + 32, {}, {}},
        {38, "Aruba Cloud France", "aruba-cloud-france.endpoint.invalid", false, false, IMG_ARUBA, {}, {}},
        {39, "Aruba Cloud Czech", "aruba-cloud-czech.endpoint.invalid", false, false, IMG_ARUBA, {}, {}},
        {40, "Aruba Cloud Germany", "aruba-cloud-germany.endpoint.invalid", false, false, IMG_ARUBA, {}, {}},
        {41, "Aruba Cloud UK", "aruba-cloud-uk.endpoint.invalid", false, false, IMG_ARUBA, {}, {}},
    };
    return s_Rows;
}

using TStorageMap = std::map<uint16_t, std::unique_ptr<TS3CompatibleStorage>>;

// Loaded at start-up and only read afterwards.
std::unique_ptr<TStorageMap> s_Map;

// code=display name per pair; a list of fewer than two texts is kept as it
// is. A lone text after the last pair has no display name and is dropped.
QStringList PairsToLines(const std::vector<const char *> &p_Texts)
{
    // Example: {"us-east-1", "US East (N. Virginia)", "us-east-2", "US East (Ohio)"} gives two
    // lines such as "us-east-1=US East (N. Virginia)", the part after '=' in the current language.
    QStringList lines;
    // Zero texts give an empty list; a single text is translated and kept as a line without '='.
    if (p_Texts.size() < 2) {
        for (const char *text : p_Texts)
            lines.append(QCoreApplication::translate(TR_CONTEXT, text));
        return lines;
    }
    // The test i + 1 < size keeps each pair whole: with three texts only i = 0 runs, and the third
    // text is left out.
    for (size_t i = 0; i + 1 < p_Texts.size(); i += 2)
        lines.append(QString::fromUtf8(p_Texts[i]) + QLatin1Char('=') +
                     QCoreApplication::translate(TR_CONTEXT, p_Texts[i + 1]));
    return lines;
}

// These two ids are skipped by FillSortedPredefinedConfigs, while GetPredefinedConfig still
// returns them.
bool IsLeftOutOfSelection(uint16_t p_nId)
{
    return p_nId == 0 || p_nId == 15;
}

} // namespace

void TVfsS3Compatible::FillSortedPredefinedConfigs(TStrings &p_destList, bool p_bExcludeAmazonAws)
{
    (void)p_bExcludeAmazonAws;
    // Holds borrowed pointers; the map keeps ownership. With no map loaded, the list ends up
    // empty.
    std::vector<TS3CompatibleStorage *> services;
    if (s_Map)
        for (const auto &[id, record] : *s_Map)
            if (!IsLeftOutOfSelection(id))
                services.push_back(record.get());
    // stable_sort keeps names that are equal apart from case in ascending id order, which is the
    // map's order, so every call gives the same list.
    std::stable_sort(services.begin(), services.end(), [](const TS3CompatibleStorage *a, const TS3CompatibleStorage *b) {
        return a->Name.compare(b->Name, Qt::CaseInsensitive) < 0;
    });

    p_destList.BeginUpdate();
    p_destList.Clear();
    // The records belong to the map: a list that freed its objects would
    // free them twice.
    p_destList.SetOwnsObjects(false);
    for (TS3CompatibleStorage *service : services)
        p_destList.AddObject(service->Name, service);
    p_destList.EndUpdate();
}

// A lookup by id in the map, so an id with no row gives nothing. The record stays owned by the map
// and must not be freed by the caller.
PTS3CompatibleStorage TVfsS3Compatible::GetPredefinedConfig(uint16_t nIndex)
{
    if (!s_Map)
        return nullptr;
    const auto it = s_Map->find(nIndex);
    return it == s_Map->end() ? nullptr : it->second.get();
}

void PredefinedS3DestinationsStartup()
{
    // A second start-up keeps the loaded map and its records, so pointers given out earlier stay
    // valid.
    if (s_Map)
        return;
    // The map is filled locally and published only at the end, so s_Map is never seen half filled.
    auto map = std::make_unique<TStorageMap>();
    for (const TStorageRow &row : StorageRows()) {
        auto record = std::make_unique<TS3CompatibleStorage>();
        record->Id = row.Id;
        record->Name = QString::fromUtf8(row.Name);
        record->Endpoint = QString::fromUtf8(row.Endpoint);
        record->SupportsVirtualPaths = row.SupportsVirtualPaths;
        record->SupportsV4Signature = row.SupportsV4Signature;
        record->ImageIdx = row.ImageIdx;
        // Translation happens here, once, in the language active at start-up; a later change of
        // language does not touch the stored lines.
        record->Regions = PairsToLines(row.Regions);
        record->StorageClasses = PairsToLines(row.StorageClasses);
        // Every predefined service starts disabled.
        record->Enabled = false;
        (*map)[row.Id] = std::move(record);
    }
    s_Map = std::move(map);
}

void PredefinedS3DestinationsShutdown()
{
    // Frees every record: pointers from GetPredefinedConfig and objects put in lists by
    // FillSortedPredefinedConfigs dangle from here on. A later Startup builds new records.
    s_Map.reset();
}
