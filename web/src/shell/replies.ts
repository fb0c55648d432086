// The replies of commands whose answers the page reads. Commands not named here reply `unknown`
// until their area types them; commands that reply bytes get an ArrayBuffer.

export interface PlatformFeatures {
  recording: boolean;
  screenshots: boolean;
  scrollCapture: boolean;
  textRecognition: boolean;
  localTranscription: boolean;
  keystrokes: boolean;
  sopCapture: boolean;
}

export interface PlatformAnswer {
  os: string;
  features?: Partial<PlatformFeatures>;
}

export interface CapturePrefsReply {
  storage: { [key: string]: string };
  saved: boolean;
}

export interface KnownReplies {
  platform_info: PlatformAnswer;
  library_dir: string;
  get_capture_prefs: CapturePrefsReply | null;
  update_capture_prefs: CapturePrefsReply | null;
  request_sop_accessibility: boolean;
  request_sop_input_monitoring: boolean;
}
