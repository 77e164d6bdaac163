#pragma once
// The known S3-compatible storage services: a fixed table loaded at
// start-up into a process-wide map keyed by id, with a name-sorted list of
// them for selection boxes and the lookup of one service.

#include "platform/Lists.h"

#include <QString>
#include <QStringList>

#include <cstdint>

struct TS3CompatibleStorage : public TObject {
    uint16_t Id = 0;
    QString Name;
    // Host name, optionally with ":port"; empty when the user supplies it.
    QString Endpoint;
    // Buckets addressed in the host name.
    bool SupportsVirtualPaths = false;
    // Requests signed with signature version 4.
    bool SupportsV4Signature = false;
    // Index into the host's image list; -1 for none.
    int32_t ImageIdx = -1;
    // code=display name lines.
    QStringList Regions;
    QStringList StorageClasses;
    bool Enabled = false;
};

using PTS3CompatibleStorage = const TS3CompatibleStorage *;

class TVfsS3Compatible
{
public:
    // Clears the list and fills it with one line per service, its name, the
    // line's object being the service's record (owned by the map, so the
    // list is left not owning its objects); sorted by name without regard
    // to case. The Amazon S3 and Google Cloud Storage rows (ids 0 and 15)
    // are always left out; p_bExcludeAmazonAws changes nothing.
    static void FillSortedPredefinedConfigs(TStrings &p_destList, bool p_bExcludeAmazonAws);
    // The service with the id; nothing for an unknown id or before start-up.
    static PTS3CompatibleStorage GetPredefinedConfig(uint16_t nIndex);
};

// Loads the map when it is not loaded yet; frees it with every record.
void PredefinedS3DestinationsStartup();
void PredefinedS3DestinationsShutdown();
