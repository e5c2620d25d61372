/*
 * Keeps a mutex-guarded list of fault rules that a test adds. take finds the first rule, in the
 * order added, that matches a request, counts one use of it and removes the rule when its count
 * reaches zero. clear empties the list.
 */
#include "stand_in_cloud/fault_plan.h"

namespace nolvar::standin {

void FaultPlan::add(const QString &target, const Fault &fault, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.append(Rule{target, fault, times});
}

std::optional<Fault> FaultPlan::take(const QString &path, const QString &operation, const QString &project_id)
{
    // The combined target is built only when both parts are present, so a rule never matches on
    // "op/" or "/project". For example, readProjectVersionsForProject with project p1 gives
    // "readProjectVersionsForProject/p1".
    const QString operation_on_project =
        operation.isEmpty() || project_id.isEmpty() ? QString() : operation + u'/' + project_id;
    std::lock_guard<std::mutex> lock(mutex_);
    for (qsizetype i = 0; i < rules_.size(); ++i) {
        Rule &rule = rules_[i];
        const bool matches = rule.target == u"*" || rule.target == path ||
                             (!operation.isEmpty() && rule.target == operation) ||
                             (!operation_on_project.isEmpty() && rule.target == operation_on_project);
        if (!matches || rule.times_left == 0)
            continue;
        const Fault fault = rule.fault;
        // A negative count never reaches zero, so a rule added with -1 applies to every matching
        // request, while a count of 1 is removed on this use. The fault is copied first because
        // removeAt destroys the rule.
        if (rule.times_left > 0 && --rule.times_left == 0)
            rules_.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

void FaultPlan::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
}

} // namespace nolvar::standin
