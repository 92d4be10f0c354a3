/*
 * Turns the description of a problem with the output folder into a SetupError; an empty
 * description means the folder will do.
 */
#include "host/terminal/OutputFolder.h"

#include "platform/FileNames.h"
#include "host/client/HostOptions.h"

void requireOutputFolder(const std::string& folder) {
  const std::string problem = outputFolderProblem(folder);
  if (!problem.empty()) throw SetupError(problem);
}
