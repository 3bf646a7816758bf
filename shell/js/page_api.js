// page_api (to be written)
