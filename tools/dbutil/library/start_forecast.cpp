#include "library/start_forecast.h"

#include <unistd.h>

#include <fmt/format.h>

#include "base/time_text.h"
#include "base/tool_error.h"
#include "library/driver_check.h"
#include "library/master_key_guard.h"
#include "output/confirmation.h"
#include "reading/data_folder.h"
#include "reading/environment.h"
#include "user/account_database.h"

namespace dbutil {
namespace {

constexpr size_t kDatesNamed = 6;

std::string PurgedDates(const std::vector<LogFile>& files) {
  std::string text;
  for (size_t i = 0; i < files.size() && i < kDatesNamed; ++i) {
    text += (i == 0 ? "" : ", ") + DateText(files[i].date);
  }
  if (files.size() > kDatesNamed) text += fmt::format(" and {} more", files.size() - kDatesNamed);
  return text;
}

std::string Summary(const StartForecast& forecast) {
  std::vector<std::string> parts;
  if (!forecast.purged.empty()) {
    parts.push_back(fmt::format("delete {} day file{}", forecast.purged.size(),
                                forecast.purged.size() == 1 ? "" : "s"));
  }
  if (forecast.provisions) parts.push_back("create a default administrator");
  if (parts.empty()) parts.push_back("create a new data folder");
  return parts.size() == 1 ? parts[0] : parts[0] + " and " + parts[1];
}

}  // namespace

StartForecast ForecastStart() {
  StartForecast forecast;
  forecast.dataDir = DataDir();
  forecast.createsDataDir = access(forecast.dataDir.c_str(), F_OK) != 0;
  const Date today = Today();
  for (LogFile& file : ListLogFiles(LogDir())) {
    if (file.kind == LogFileKind::kDay && PurgedAtStart(file.date.year, file.date.month, today)) {
      forecast.purged.push_back(std::move(file));
    }
  }
  forecast.userDatabase = UserDatabasePathIn(forecast.dataDir);
  forecast.provisions = db_utils::UserStartProvisions(forecast.userDatabase.c_str());
  return forecast;
}

std::string DescribeStart(const StartForecast& forecast) {
  std::string text;
  if (forecast.createsDataDir) {
    text += fmt::format("  the data folder {} does not exist: the start creates it\n",
                        forecast.dataDir);
  }
  if (!forecast.purged.empty()) {
    text += fmt::format(
        "  the purge of past months deletes {} day file{} with all their rows: {}\n",
        forecast.purged.size(), forecast.purged.size() == 1 ? "" : "s",
        PurgedDates(forecast.purged));
  }
  if (forecast.provisions) {
    text += fmt::format(
        "  {} is missing: the start puts the account templates in place and creates the "
        "default administrator with the initial password\n",
        forecast.userDatabase);
  }
  return text;
}

void ConfirmStart(const StartForecast& forecast, bool yes) {
  if (forecast.changesNothingLasting()) return;
  fmt::print(stderr, "dbutil: this command starts the library on {}, and that start will:\n{}",
             forecast.dataDir, DescribeStart(forecast));
  if (yes) return;
  if (AskYes("Go on?")) return;
  throw ToolError(fmt::format(
      "nothing was changed: the start would {}; add --yes to go on, or name the host's data "
      "folder with --data-dir",
      Summary(forecast)));
}

StartConfirmation::StartConfirmation(bool yes, MasterKeyUse use) {
  // Without the driver no store can work; the stores would only wait and fail.
  if (auto problem = DriverProblem()) throw ToolError("the library was not started: " + *problem);
  const StartForecast forecast = ForecastStart();
  if (use == MasterKeyUse::kAccounts || forecast.provisions) RequireMasterKeyOfAccounts();
  ConfirmStart(forecast, yes);
}

}  // namespace dbutil
