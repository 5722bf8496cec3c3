// The download page named when an update cannot be installed; the product's compiled-in address.
export const DOWNLOAD_PAGE = "kestrova.app/download";
