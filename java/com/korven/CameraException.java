package com.korven;

/**
 * A camera operation failed: {@link #code()} is the camera error code and {@link #codeName()}
 * its name in the library's lists of camera codes (the message adds the library's English text
 * where it has one). The camera's own error text goes only to the library's log through the
 * Java binding, so the name is what the application gets.
 */
public class CameraException extends KorvenException {
    private static final long serialVersionUID = 1L;

    public CameraException(String operation, int result, int code) {
        super(result, code, operation + " failed: camera error " + code + " (" + CameraErrors.name(code)
                + (CameraErrors.text(code) != null ? ": " + CameraErrors.text(code) : "") + ")");
    }

    /** The name of the camera code, or "UNKNOWN" for a code outside the library's list. */
    public String codeName() {
        return CameraErrors.name(code());
    }
}
