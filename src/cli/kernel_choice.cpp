#include "kernel_choice.h"

#include "skinmark/kernels.h"

namespace skinmark::cli {

Status applyKernelChoice(const Options& options, std::string& source) {
  if (!options.kernel.empty()) {
    source = "--kernel";
    return selectKernel(options.kernel);
  }
  // A kernel forced from the environment that this CPU cannot run would
  // otherwise quietly run another one.
  source = "SKINMARK_KERNEL";
  return kernelEnvironmentStatus();
}

}  // namespace skinmark::cli
