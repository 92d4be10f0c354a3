// Runs RNNoise (the WebAssembly build of npm's @jitsi/rnnoise-wasm) over WAV files:
//   node denoise.mjs MODULE LIST
// MODULE is the package's dist/rnnoise-sync.js copied under a .mjs name (the
// package ships an ES module without saying so, which node would not load).
// LIST holds one "input<TAB>output" line per file: 48000 Hz mono 32-bit float
// WAVs in, the same form out, of the same length and aligned with the input.
// For each file one line goes to standard output: {"seconds": S}, the time
// spent in RNNoise itself, so that the runtime's start-up is not charged to it.
// Any failure: a message on standard error and exit status 1.
import { readFileSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { resolve } from 'node:path';

const frameSamples = 480;      // 10 ms at 48 kHz, the only frame RNNoise takes
const sampleRate = 48000;
const pcmScale = 32768;        // RNNoise works on 16-bit sample values held in floats
// Its output lags the input by two frames (found by cross-correlating the
// output with the input on speech): they are cut off, and the input is
// followed by silence so that its own end still comes out.
const delaySamples = 2 * frameSamples;

function fail(message) {
  process.stderr.write(`denoise.mjs: ${message}\n`);
  process.exit(1);
}

// Walks the RIFF chunks; accepts plain and extensible float formats.
function readFloatWav(path) {
  const bytes = readFileSync(path);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => bytes.toString('latin1', at, at + 4);
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') fail(`not a WAV: ${path}`);
  let format = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (body + size > bytes.length) fail(`truncated chunk in ${path}`);
    if (tag(at) === 'fmt ' && size >= 16) {
      let code = view.getUint16(body, true);
      if (code === 0xfffe && size >= 26) code = view.getUint16(body + 24, true);
      format = { code, channels: view.getUint16(body + 2, true), rate: view.getUint32(body + 4, true),
                 bits: view.getUint16(body + 14, true) };
    } else if (tag(at) === 'data') {
      if (!format || format.code !== 3 || format.channels !== 1 || format.rate !== sampleRate || format.bits !== 32) {
        fail(`not a 48000 Hz mono float WAV: ${path}`);
      }
      const samples = new Float32Array(Math.floor(size / 4));
      for (let i = 0; i < samples.length; ++i) samples[i] = view.getFloat32(body + 4 * i, true);
      return samples;
    }
    at = body + size + (size & 1);
  }
  fail(`no audio data in ${path}`);
}

function writeFloatWav(path, samples) {
  const header = Buffer.alloc(44);
  const dataBytes = samples.length * 4;
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20);               // IEEE float
  header.writeUInt16LE(1, 22);               // mono
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * 4, 28);  // bytes per second
  header.writeUInt16LE(4, 32);               // bytes per frame
  header.writeUInt16LE(32, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(dataBytes, 40);
  const data = Buffer.alloc(dataBytes);
  for (let i = 0; i < samples.length; ++i) data.writeFloatLE(samples[i], 4 * i);
  writeFileSync(path, Buffer.concat([header, data]));
}

function denoise(rnnoise, input) {
  // Enough whole frames to cover the input and the delay; the tail is silence.
  const frames = Math.ceil((input.length + delaySamples) / frameSamples);
  const padded = new Float32Array(frames * frameSamples);
  for (let i = 0; i < input.length; ++i) padded[i] = input[i] * pcmScale;
  const cleaned = new Float32Array(padded.length);
  const state = rnnoise._rnnoise_create(0);
  const buffer = rnnoise._malloc(frameSamples * 4);
  try {
    for (let f = 0; f < frames; ++f) {
      const frame = padded.subarray(f * frameSamples, (f + 1) * frameSamples);
      // The heap view is looked up each time: it is replaced when memory grows.
      rnnoise.HEAPF32.set(frame, buffer >> 2);
      rnnoise._rnnoise_process_frame(state, buffer, buffer);
      cleaned.set(rnnoise.HEAPF32.subarray(buffer >> 2, (buffer >> 2) + frameSamples), f * frameSamples);
    }
  } finally {
    rnnoise._free(buffer);
    rnnoise._rnnoise_destroy(state);
  }
  const output = new Float32Array(input.length);
  for (let i = 0; i < output.length; ++i) output[i] = cleaned[i + delaySamples] / pcmScale;
  return output;
}

async function main() {
  const [modulePath, listPath] = process.argv.slice(2);
  if (!modulePath || !listPath) fail('usage: node denoise.mjs MODULE LIST');
  const { default: createModule } = await import(pathToFileURL(resolve(modulePath)).href);
  const rnnoise = createModule();
  const jobs = readFileSync(listPath, 'utf8').split('\n').filter((line) => line.length > 0);
  for (const job of jobs) {
    const [input, output] = job.split('\t');
    if (!output) fail(`a list line needs input<TAB>output: ${job}`);
    const samples = readFloatWav(input);
    const start = process.hrtime.bigint();
    const cleaned = denoise(rnnoise, samples);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    writeFloatWav(output, cleaned);
    process.stdout.write(`${JSON.stringify({ seconds })}\n`);
  }
}

main().catch((error) => fail(error && error.message ? error.message : String(error)));
