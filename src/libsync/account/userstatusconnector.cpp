/*
 * Anchors the abstract base; derived connectors do the actual work.
 */
#include "userstatusconnector.h"

namespace HKV {

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{ }

UserStatusConnector::~UserStatusConnector() = default;

} // namespace HKV
