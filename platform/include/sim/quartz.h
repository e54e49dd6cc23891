#pragma once
// Simulation settings of the DirectShow runtime (not part of any Windows interface).
//
// The audio renderers ("Default DirectSound Device", "Default WaveOut Device") record what
// they play, after volume and balance, to a WAV file when a path is set: the environment
// variable WP_AUDIO_RECORD (a host path), else the file $WP_MACHINE/settings/audio_record
// holding the path. The file is written from the first Run and completed at Stop.
#define WP_AUDIO_RECORD_ENV "WP_AUDIO_RECORD"
#define WP_AUDIO_RECORD_SETTING "audio_record"

// The AVI multiplexer starts a new RIFF segment ('AVIX') when the current one would pass 1 GB;
// the environment variable WP_AVI_RIFF_LIMIT (bytes, at least 4096) sets a smaller limit so
// tests reach OpenDML files with small streams.
#define WP_AVI_RIFF_LIMIT_ENV "WP_AVI_RIFF_LIMIT"
