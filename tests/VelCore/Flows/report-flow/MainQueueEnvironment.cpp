#include <gtest/gtest.h>

#include <memory>

#include "QuarnSupport/MainQueue.h"

namespace {

// The runs' observers hear of changes on the shared main queue: a real loop on a thread of its own here.
class ReportQueueEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        queue_ = std::make_shared<quarn::ThreadMainQueue>();
        quarn::MainQueue::setShared(queue_);
    }

  private:
    std::shared_ptr<quarn::ThreadMainQueue> queue_;
};

const auto* const reportQueueEnvironment = testing::AddGlobalTestEnvironment(new ReportQueueEnvironment);

} // namespace
