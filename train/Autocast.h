#pragma once

// bfloat16 autocast of CUDA operations within a scope: the convolutions and
// products compute in bfloat16, while what the array library keeps in
// float32 (norms, reductions, the losses' functions) stays there. A scope
// made with `on` false turns it off inside another, for computations that
// must stay float32 (the scan's recurrence). CPU operations are never
// autocast: the CPU path trains in float32.
class CudaAutocast {
 public:
  explicit CudaAutocast(bool on);
  ~CudaAutocast();
  CudaAutocast(const CudaAutocast&) = delete;
  CudaAutocast& operator=(const CudaAutocast&) = delete;

 private:
  bool was_;
};

// Whether CUDA operations are autocast here now.
bool cudaAutocastOn();
