// The Ogg Opus stream of one session connection, checked page by page as the binary messages
// arrive: every message holds whole pages with a good capture pattern, version and checksum; the
// stream opens with the OpusHead and OpusTags pages; the data pages follow with one serial number,
// page numbers without a gap, no packet split across pages, and granule positions that count the
// 48 kHz samples of the packets they end.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let r = i << 24;
    for (let b = 0; b < 8; b++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
    table[i] = r >>> 0;
  }
  return table;
})();

// The Ogg checksum: polynomial 0x04C11DB7, initial value 0, no reflection, no final XOR.
export function oggCrc(bytes: Uint8Array): number {
  let crc = 0;
  for (const byte of bytes) crc = ((crc << 8) ^ CRC_TABLE[((crc >>> 24) ^ byte) & 0xff]!) >>> 0;
  return crc;
}

// The 48 kHz samples of one Opus packet, from its table-of-contents byte (RFC 6716 section 3.1);
// null for a packet that has none.
export function opusSamples(packet: Uint8Array): number | null {
  if (packet.length === 0) return null;
  const toc = packet[0]!;
  const config = toc >> 3;
  // Frame lengths in tenths of a millisecond: SILK-only, hybrid, CELT-only.
  const tenths = config < 12 ? [100, 200, 400, 600][config & 3]! : config < 16 ? [100, 200][config & 1]! : [25, 50, 100, 200][config & 3]!;
  const code = toc & 3;
  let frames = code === 0 ? 1 : code === 3 ? -1 : 2;
  if (code === 3) {
    if (packet.length < 2) return null;
    frames = packet[1]! & 0x3f;
    if (frames === 0) return null;
  }
  const samples = (frames * tenths * 48) / 10;
  return samples > 5760 ? null : samples;
}

export interface OpusHead {
  preSkip: number;
  inputRate: number;
}

export class OggStream {
  serial: number | null = null;
  head: OpusHead | null = null;
  vendor: string | null = null;
  // Page number the next page must carry.
  private nextSequence = 0;
  // Samples (48 kHz) of all audio packets so far, which the last data page's granule must equal.
  granule = 0;
  packets = 0;
  packetBytes = 0;
  // Every binary message as it came, when kept (for decoding the audio afterwards).
  private readonly kept: Uint8Array[] | null;

  constructor(keep = false) {
    this.kept = keep ? [] : null;
  }

  // Milliseconds of audio the stream has carried.
  get audioMs(): number {
    return this.granule / 48;
  }

  bytes(): Uint8Array {
    return Buffer.concat(this.kept ?? []);
  }

  // Takes one binary message; an error text at the first broken rule (the stream is then spoilt).
  feed(message: Uint8Array): string | null {
    if (message.length === 0) return "an empty binary message";
    this.kept?.push(message);
    let at = 0;
    while (at < message.length) {
      const read = this.page(message.subarray(at));
      if (typeof read === "string") return `${read} (page ${this.nextSequence}, byte ${at} of the message)`;
      at += read;
    }
    return null;
  }

  // One page at the start of `bytes`: its length, or what is wrong with it.
  private page(bytes: Uint8Array): number | string {
    if (bytes.length < 27) return "a truncated page header";
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (String.fromCharCode(...bytes.subarray(0, 4)) !== "OggS") return "no capture pattern";
    if (bytes[4] !== 0) return `stream structure version ${bytes[4]}`;
    const type = bytes[5]!;
    const granule = view.getBigUint64(6, true);
    const serial = view.getUint32(14, true);
    const sequence = view.getUint32(18, true);
    const lacingCount = bytes[26]!;
    if (bytes.length < 27 + lacingCount) return "truncated lacing values";
    const lacing = bytes.subarray(27, 27 + lacingCount);
    const bodyLength = lacing.reduce((sum, v) => sum + v, 0);
    const length = 27 + lacingCount + bodyLength;
    if (bytes.length < length) return "a truncated page body";
    const page = Uint8Array.from(bytes.subarray(0, length));
    new DataView(page.buffer).setUint32(22, 0, true);
    if (oggCrc(page) !== view.getUint32(22, true)) return "a wrong checksum";
    if (lacingCount > 0 && lacing[lacingCount - 1] === 255) return "a packet continues past its page";
    if (sequence !== this.nextSequence) return `page number ${sequence} where ${this.nextSequence} was due`;
    if (this.serial === null) this.serial = serial;
    else if (serial !== this.serial) return "the serial number changed";

    const packets: Uint8Array[] = [];
    let start = 27 + lacingCount;
    let size = 0;
    for (const value of lacing) {
      size += value;
      if (value < 255) {
        packets.push(bytes.subarray(start, start + size));
        start += size;
        size = 0;
      }
    }
    const error = sequence === 0 ? this.opusHead(type, granule, packets)
      : sequence === 1 ? this.opusTags(type, granule, packets)
      : this.audio(type, granule, packets);
    if (error !== null) return error;
    this.nextSequence++;
    return length;
  }

  private opusHead(type: number, granule: bigint, packets: Uint8Array[]): string | null {
    const p = packets[0];
    if (type !== 2 || granule !== 0n || packets.length !== 1 || !p || p.length !== 19) return "the first page is not an OpusHead page";
    const view = new DataView(p.buffer, p.byteOffset, p.byteLength);
    if (String.fromCharCode(...p.subarray(0, 8)) !== "OpusHead") return "no OpusHead magic";
    if (p[8] !== 1 || p[9] !== 1 || view.getUint16(16, true) !== 0 || p[18] !== 0) {
      return "OpusHead is not version 1, mono, no gain, mapping family 0";
    }
    this.head = { preSkip: view.getUint16(10, true), inputRate: view.getUint32(12, true) };
    return null;
  }

  private opusTags(type: number, granule: bigint, packets: Uint8Array[]): string | null {
    const p = packets[0];
    if (type !== 0 || granule !== 0n || packets.length !== 1 || !p || p.length < 16) return "the second page is not an OpusTags page";
    const view = new DataView(p.buffer, p.byteOffset, p.byteLength);
    if (String.fromCharCode(...p.subarray(0, 8)) !== "OpusTags") return "no OpusTags magic";
    const vendorLength = view.getUint32(8, true);
    if (p.length !== 16 + vendorLength || view.getUint32(12 + vendorLength, true) !== 0) return "OpusTags does not hold one vendor text and no comments";
    this.vendor = Buffer.from(p.subarray(12, 12 + vendorLength)).toString("utf8");
    return null;
  }

  private audio(type: number, granule: bigint, packets: Uint8Array[]): string | null {
    if (type !== 0) return `header type ${type} on a data page`;
    if (packets.length === 0) return "a data page without packets";
    let samples = 0;
    for (const packet of packets) {
      const n = opusSamples(packet);
      if (n === null) return "a packet without an Opus sample count";
      samples += n;
      this.packetBytes += packet.length;
    }
    if (granule !== BigInt(this.granule + samples)) return `granule ${granule} where ${this.granule + samples} was due`;
    this.granule += samples;
    this.packets += packets.length;
    return null;
  }
}
