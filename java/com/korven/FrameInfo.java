package com.korven;

/**
 * What the library tells of a pulled frame. The fields carry the binding's names (it fills them
 * by name); read them only during the listener call that hands this object over.
 */
public final class FrameInfo {
    /** Time stamp. */
    public int iPTS;
    public int iFrameFlag;
    /** Bytes of frame data at the start of the listener's array. */
    public int iLen;
    /** Video: 1 key frame, 6 the head's kind 6, 0 otherwise; audio: 1. */
    public int Framekind;
    /** Video: 1 H.264, 3, 4 (codec numbers 11, 12, 13), else 0; audio: 17, 11, 15, 12, 16 or 10. */
    public int EncodeType;
    /** Play position times 1000. */
    public int dwPlayPos;
    public int iVideoFrameRate;
    public int nParam1;
    public int nParam2;
    public int iVideoWidth;
    public int iVideoHeight;
    public int iAudioSampleRate;

    public boolean isKeyFrame() {
        return Framekind == 1;
    }
}
