#pragma once

#include "ocsjob.h"

namespace HKV {

// One request of the governance app, made afresh for every start of a governance job.
class OcsGovernanceJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsGovernanceJob(AccountPtr account);

    void setVerb(const QByteArray &verb) { OcsJob::setVerb(verb); }
    void start() override { OcsJob::start(); }
};

} // namespace HKV
